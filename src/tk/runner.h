// The one owner of background work. Workers are std::jthreads that never touch Tk; what they
// want shown reaches the UI thread as a callable posted through the layer's poster.
//
// Work is grouped in lanes. Within a lane the newest job wins: starting a job (or superseding
// the lane) makes every older job of that lane stale. A stale job is asked to stop through its
// stop token, and whatever it posts is dropped on the UI thread without running. Lanes are
// independent of each other (a release check never cancels a compression).
//
// Closing the runner (close() or the destructor) makes every job stale, asks each to stop and
// joins it: once it returns no worker of the runner is left. Lanes, start() and close() belong to
// the UI thread; a Job is used from its own worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "tk/interp.h"

namespace kavro::tk {

class Runner {
 public:
  // A line of work in which the newest job wins. Copies name the same lane.
  class Lane {
   public:
    Lane() : state_(std::make_shared<State>()) {}

   private:
    friend class Runner;
    struct State {
      std::atomic<std::uint64_t> generation{0};
    };
    std::shared_ptr<State> state_;
  };

  // What a worker is handed.
  class Job {
   public:
    // Whether the job should give up: its lane moved on, the runner closed, or stop was asked.
    bool stop_requested() const noexcept;
    // stop_requested as a callable, for the blocking calls that poll one; lives as long as the job.
    std::function<bool()> stop_hook() const {
      return [this] { return stop_requested(); };
    }
    // Whether the job is still the newest of its lane and the runner is open.
    bool current() const noexcept;
    const std::stop_token& stop_token() const noexcept { return token_; }
    // Queues fn on the UI thread, where it runs only while the job is still current. Returns
    // whether it was queued (false once the interpreter is gone or the job is stale).
    bool post(Action fn) const;

   private:
    friend class Runner;
    Job(std::stop_token token, std::shared_ptr<Lane::State> lane, std::uint64_t generation,
        std::shared_ptr<std::atomic<bool>> closed, Poster poster)
        : token_(std::move(token)),
          lane_(std::move(lane)),
          generation_(generation),
          closed_(std::move(closed)),
          poster_(std::move(poster)) {}
    std::stop_token token_;
    std::shared_ptr<Lane::State> lane_;
    std::uint64_t generation_;
    std::shared_ptr<std::atomic<bool>> closed_;
    Poster poster_;
  };

  using Work = std::function<void(Job&)>;

  explicit Runner(Poster poster);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts `work` on a new worker thread as the newest job of `lane`; older jobs of the lane are
  // asked to stop. An exception escaping `work` is reported on standard error, never rethrown.
  // Returns false (and runs nothing) once the runner is closed.
  bool start(const Lane& lane, Work work);
  // Makes every job of the lane stale (a reset or a new load during a compression).
  void supersede(const Lane& lane);
  // Stops and joins every worker; later starts do nothing. Idempotent.
  void close();
  bool closed() const noexcept { return closed_->load(); }
  // Workers whose work is still running. A finished worker no longer counts, although its thread
  // is joined only at the next start or at close.
  std::size_t workers() const;
  // Worker threads not joined yet: the running ones and the finished ones that the next start or
  // close joins. Each holds its stack until it is joined.
  std::size_t threads() const;

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<Lane::State> lane;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished();

  Poster poster_;
  std::shared_ptr<std::atomic<bool>> closed_;
  mutable std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace kavro::tk
