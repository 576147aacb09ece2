#!/usr/bin/env bash
# Installs a built tree into a fresh prefix, checks what landed there, then starts the installed
# program on the test's X display with a fresh home and data folder and checks that its window
# opens and that it renders with the installed icon font through the installed fonts.conf.
# Usage: install_test.sh BUILD_DIR   (DISPLAY must name a running X server)
set -euo pipefail

build=$(realpath "$1")
: "${DISPLAY:?the install test needs an X display}"

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work/stdout" "$work/stderr"; do
    if [ -s "$f" ]; then echo "--- $(basename "$f") of the program:" >&2; cat "$f" >&2; fi
  done
  exit 1
}

# A prefix with a space and shell characters in it: nothing may depend on a tidy path.
prefix="$work/pre fix\$x"
mkdir -p "$prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install"; }

# ---- the files ---------------------------------------------------------------------------------
data="$prefix/share/kavro-pro"
font="$data/fonts/kavro-icons.ttf"
conf="$data/fonts.conf"
desktop="$prefix/share/applications/kavro-pro.desktop"
[ -x "$prefix/bin/kavro_pro" ] || fail "no executable bin/kavro_pro"
cmp -s "$font" "$build/fonts/kavro-icons.ttf" || fail "installed icon font differs from the built one"
[ -s "$conf" ] || fail "no share/kavro-pro/fonts.conf"
grep -q 'prefix="relative">fonts</dir>' "$conf" || fail "fonts.conf does not add its own fonts folder"

[ -f "$desktop" ] || fail "no desktop entry"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
fi
grep -qx 'Name=KAVRO Pro' "$desktop" || fail "desktop entry: Name"
grep -qx 'Icon=kavro-pro' "$desktop" || fail "desktop entry: Icon"
grep -qx 'Type=Application' "$desktop" || fail "desktop entry: Type"
# Exec quotes the path: \ " ` $ escaped inside the quotes, then every \ doubled.
expected_exec=$(printf '%s' "$prefix/bin/kavro_pro" | sed -e 's/[\\"`$]/\\&/g' -e 's/^/"/' -e 's/$/"/' \
  -e 's/\\/\\\\/g' -e 's/%/%%/g')
grep -qxF "Exec=$expected_exec" "$desktop" || fail "desktop entry: Exec is $(grep '^Exec=' "$desktop")"

# Icons: right size, transparent corner, a purple square with a gold letter.
for size in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/kavro-pro.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  [ "$(vipsheader -f width "$png")" = "$size" ] && [ "$(vipsheader -f height "$png")" = "$size" ] ||
    fail "${size}x${size} icon has another size"
  [ "$(vipsheader -f bands "$png")" = 4 ] || fail "${size}x${size} icon has no alpha"
  vips rawsave "$png" "$work/icon.raw"
  python3 - "$work/icon.raw" "$size" <<'EOF' || fail "${size}x${size} icon does not look like the app icon"
import sys
raw = open(sys.argv[1], "rb").read()
n = int(sys.argv[2])
px = [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
assert len(px) == n * n, len(px)
purple = sum(p == (0xa2, 0x1c, 0xaf, 255) for p in px)
# The letter is antialiased: count its solid pixels and the ones that are mostly gold.
gold = sum(p == (0xf5, 0xc5, 0x18, 255) for p in px)
goldish = sum(p[0] > 0xd0 and p[1] > 0xa0 and p[2] < 0x70 and p[3] == 255 for p in px)
assert px[0][3] == 0 and px[-1][3] == 0, "corners are not transparent"
assert px[n // 2] == (0xa2, 0x1c, 0xaf, 255), "top edge is not purple"
assert purple >= 0.5 * n * n, purple
assert gold >= 1 and goldish >= 0.05 * n * n, (gold, goldish)
EOF
done

# The installed fonts.conf resolves the icon family to the installed font, from anywhere.
fresh_home="$work/home"
mkdir -p "$fresh_home"
matched=$(cd / && env -u XDG_CACHE_HOME HOME="$fresh_home" FONTCONFIG_FILE="$conf" \
  fc-match -f '%{file}' 'Segoe MDL2 Assets') || fail "fc-match"
[ "$matched" = "$font" ] || fail "fc-match with the installed fonts.conf gives $matched"

# ---- the program -------------------------------------------------------------------------------
# The whole tree first: grep -q would end the pipe early, and pipefail would count that as no match.
window_exists() {
  local tree
  tree=$(xwininfo -root -tree) && [[ $tree == *'"KAVRO Pro - '* ]]
}
font_mapped() { grep -qF "$1" "/proc/$pid/maps" 2>/dev/null; }

# Bounded waits: generous, since sanitizer builds start slowly on a busy machine.
wait_for() {  # wait_for SECONDS WHAT COMMAND...
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $what"
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within ${limit} s"
    sleep 0.2
  done
}

# start_program HOME [VAR=VALUE...]: the installed program from /, with a fresh data folder.
start_program() {
  local home=$1
  shift
  window_exists && fail "a KAVRO Pro window is already open on $DISPLAY"
  mkdir -p "$home" "$home/appdata"
  (
    cd /
    exec env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u FONTCONFIG_FILE HOME="$home" APPDATA="$home/appdata" \
      "$@" "$prefix/bin/kavro_pro" >"$work/stdout" 2>"$work/stderr"
  ) &
  pid=$!
  wait_for 120 "window \"KAVRO Pro - ...\"" window_exists
  wait_for 60 "use of the installed icon font" font_mapped "$font"
  font_mapped "$build/fonts/kavro-icons.ttf" && fail "the program also opened the build tree's icon font"
  grep -qF "KAVRO Pro v" "$work/stdout" || fail "no start-up banner"
}

stop_program() {
  kill -TERM "$pid"
  local deadline=$((SECONDS + 30))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end within 30 s of SIGTERM"
    sleep 0.2
  done
  wait "$pid" 2>/dev/null || true
  pid=""
  deadline=$((SECONDS + 30))
  while window_exists; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the window stayed after the program ended"
    sleep 0.2
  done
}

# Plain start: the installed fonts.conf serves as it is, nothing is written to the cache.
start_program "$work/home1"
if compgen -G "$work/home1/.cache/kavro-pro/*" >/dev/null; then
  fail "the program wrote its own fonts.conf instead of using the installed one"
fi
stop_program

# A configuration named by the environment: the written fonts.conf adds the installed fonts
# folder and includes that configuration.
user_conf="$work/user fonts.conf"
printf '%s\n' '<?xml version="1.0"?>' '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">' \
  '<fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include></fontconfig>' >"$user_conf"
start_program "$work/home2" FONTCONFIG_FILE="$user_conf"
written=$(compgen -G "$work/home2/.cache/kavro-pro/fonts-*.conf") || fail "no fonts.conf written to the cache"
grep -qF "<dir>$data/fonts</dir>" "$written" || fail "the written fonts.conf does not add $data/fonts"
grep -qF "$user_conf</include>" "$written" || fail "the written fonts.conf does not include $user_conf"
stop_program

echo "install test passed"
