// For the tests that hand the program a FIFO: a regression that blocks on it (an open() waiting for
// a writer, a read waiting for data) makes the test fail instead of hanging it. Header-only, for
// every test binary.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kavro::test {

// Makes a FIFO at `path` (true when it was made).
inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

// Watches a FIFO for as long as it lives. Once `after` has passed it opens the FIFO for writing
// again and again (without blocking) and closes it at once, which releases whoever waits in open()
// or read() on it: the waiting call then returns (an empty read), the code under test goes on, and
// `released()` tells the test that something had been blocked.
class FifoGuard {
 public:
  FifoGuard(std::filesystem::path fifo, std::chrono::milliseconds after)
      : fifo_(std::move(fifo)), thread_([this, after] { watch(after); }) {}
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;
  ~FifoGuard() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool released() const { return released_.load(); }

 private:
  void watch(std::chrono::milliseconds after) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_for(lock, after, [this] { return stop_; })) return;
    while (!stop_) {
      // Succeeds only while someone has the FIFO open for reading (or waits to).
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released_.store(true);
        ::close(fd);
      }
      cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
    }
  }

  std::filesystem::path fifo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace kavro::test
