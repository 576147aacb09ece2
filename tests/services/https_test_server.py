#!/usr/bin/env python3
"""A scriptable HTTPS server on 127.0.0.1 for the service tests.

Started with --dir WORKDIR. It makes a throwaway certificate authority and a server certificate
for 127.0.0.1/localhost signed by it (WORKDIR/ca.pem is the authority to trust), plus a
self-signed "rogue" certificate that no test trusts, and listens on two ephemeral ports: the
main one with the trusted certificate, the rogue one with the other. Then it prints
"ready port N rogue M" on standard output.

Commands arrive on standard input, one JSON object per line, each answered by one line:
  {"cmd": "route", "path": "/x", "responses": [R, ...]}   -> "ok"
      Answers for requests whose path (query excluded) is /x, in turn; the last one repeats.
  {"cmd": "requests"}                                      -> {"requests": [...]}
      Every request so far: method, path (with query), headers [[name, value], ...], body_b64.
An answer R may hold:
  status (200), reason, headers ({name: value} or [[name, value], ...]), body (text) or body_b64 or body_size (n
  bytes of the pattern i % 251), content_length ("auto": the real length, null: none and the
  connection closes after the body, or any number or text sent as it is), delay (seconds to wait
  before answering), drop_after (send that many body bytes, then close the connection),
  drop_before_head (close the connection without answering), hang_before_head (read the request,
  then keep the connection open without answering until the server ends), hang_after (send the
  head and that many body bytes, then keep the connection open sending nothing more),
  interim_count and interim_every (send that many interim answers before the real one, that many
  seconds apart; interim_status and interim_reason make them other than "100 Continue"),
  trickle_every (send the body one byte at a time, that many seconds apart, then close; with burst,
  the first that many bytes go at once), pause_at and pause (send that many body bytes, wait that
  many seconds, then send the rest).
The server ends when standard input closes, and by itself after 10 minutes without activity.
"""

import argparse
import base64
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

IDLE_LIMIT = 600.0

lock = threading.Lock()
routes = {}
requests = []
last_activity = [time.monotonic()]
never = threading.Event()  # what a hanging answer waits for: nothing sets it


def touch():
    with lock:
        last_activity[0] = time.monotonic()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(workdir):
    ext = os.path.join(workdir, "san.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Service Test CA", cwd=workdir)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1",
            cwd=workdir)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext", cwd=workdir)
    openssl("req", "-x509", *ec, "-keyout", "rogue.key", "-out", "rogue.pem", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
            cwd=workdir)


def pattern(n):
    return bytes(i % 251 for i in range(n))


def body_of(reply):
    if "body_b64" in reply:
        return base64.b64decode(reply["body_b64"])
    if "body_size" in reply:
        return pattern(int(reply["body_size"]))
    return reply.get("body", "").encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))

    def handle_any(self):
        touch()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with lock:
            requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_b64": base64.b64encode(body).decode("ascii"),
            })
            queue = routes.get(self.path.split("?", 1)[0])
            if queue:
                reply = queue.pop(0) if len(queue) > 1 else queue[0]
            else:
                reply = {"status": 404, "body": "not found"}
        self.answer(reply)

    def answer(self, reply):
        delay = float(reply.get("delay", 0))
        if delay > 0:
            time.sleep(delay)
        if reply.get("hang_before_head"):
            self.close_connection = True
            never.wait()
            return
        if reply.get("drop_before_head"):
            self.close_connection = True
            self.request.shutdown(socket.SHUT_RDWR)
            return
        interim_every = float(reply.get("interim_every", 0))
        interim = "HTTP/1.1 %d %s\r\n\r\n" % (int(reply.get("interim_status", 100)),
                                                reply.get("interim_reason", "Continue"))
        for _ in range(int(reply.get("interim_count", 0))):
            try:
                self.wfile.write(interim.encode("ascii"))
                self.wfile.flush()
            except OSError:
                self.close_connection = True
                return
            time.sleep(interim_every)
        status = int(reply.get("status", 200))
        reason = reply.get("reason")
        payload = body_of(reply)
        self.send_response_only(status, reason)
        headers = reply.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            self.send_header(name, value)
        length = reply.get("content_length", "auto")
        if length == "auto":
            self.send_header("Content-Length", str(len(payload)))
        elif length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        hang = reply.get("hang_after")
        if hang is not None:
            self.wfile.write(payload[:int(hang)])
            self.wfile.flush()
            self.close_connection = True
            never.wait()
            return
        drop = reply.get("drop_after")
        if drop is not None:
            self.wfile.write(payload[:int(drop)])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        pause_at = reply.get("pause_at")
        if pause_at is not None and self.command != "HEAD":
            try:
                self.wfile.write(payload[:int(pause_at)])
                self.wfile.flush()
                time.sleep(float(reply.get("pause", 0)))
                self.wfile.write(payload[int(pause_at):])
                self.wfile.flush()
            except OSError:
                self.close_connection = True
            if length != "auto":
                self.close_connection = True
            return
        trickle = reply.get("trickle_every")
        if trickle is not None and self.command != "HEAD":
            try:
                burst = int(reply.get("burst", 0))
                self.wfile.write(payload[:burst])
                self.wfile.flush()
                for i in range(burst, len(payload)):
                    self.wfile.write(payload[i:i + 1])
                    self.wfile.flush()
                    time.sleep(float(trickle))
            except OSError:
                pass
            self.close_connection = True
            return
        if self.command != "HEAD":
            self.wfile.write(payload)
        self.wfile.flush()
        if length != "auto":
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, tls):
        self.tls = tls
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        # Failed handshakes (an untrusted certificate) and dropped connections are expected.
        sys.stderr.write("connection error: %r\n" % (sys.exc_info()[1],))


def tls_context(workdir, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(workdir, name + ".pem"), os.path.join(workdir, name + ".key"))
    return ctx


def watchdog():
    while True:
        time.sleep(5)
        with lock:
            idle = time.monotonic() - last_activity[0]
        if idle > IDLE_LIMIT:
            os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    make_certificates(args.dir)
    main_server = Server(tls_context(args.dir, "server"))
    rogue_server = Server(tls_context(args.dir, "rogue"))
    for server in (main_server, rogue_server):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=watchdog, daemon=True).start()
    print("ready port %d rogue %d" % (main_server.server_address[1], rogue_server.server_address[1]),
          flush=True)
    for line in sys.stdin:
        touch()
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        if command["cmd"] == "route":
            with lock:
                routes[command["path"]] = list(command["responses"])
            print("ok", flush=True)
        elif command["cmd"] == "requests":
            with lock:
                snapshot = list(requests)
            print(json.dumps({"requests": snapshot}), flush=True)
        else:
            print(json.dumps({"error": "unknown command"}), flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
