/*
 * Runs each job on its own thread and tells stale jobs by number: a lane holds a counter, a job
 * keeps the value it started with, and the two differ once the lane moves on. Threads capture
 * shared pointers to the counter and flags, not the Runner. The mutex guards only the worker list;
 * counters and flags are atomic.
 */
#include "tk/runner.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace kavro::tk {

bool Runner::Job::current() const noexcept {
  return !closed_->load() && lane_->generation.load() == generation_;
}

bool Runner::Job::stop_requested() const noexcept { return token_.stop_requested() || !current(); }

bool Runner::Job::post(Action fn) const {
  if (!current()) return false;
  // Captures copies of the shared state, not `this`: the Job is a local of the worker thread and
  // may be gone when the UI thread runs this.
  return poster_.post([lane = lane_, generation = generation_, closed = closed_, fn = std::move(fn)] {
    // Checked again on the UI thread, where lanes move on: a job superseded after it posted
    // shows nothing.
    if (!closed->load() && lane->generation.load() == generation) fn();
  });
}

Runner::Runner(Poster poster)
    : poster_(std::move(poster)), closed_(std::make_shared<std::atomic<bool>>(false)) {}

Runner::~Runner() { close(); }

bool Runner::start(const Lane& lane, Work work) {
  if (closed_->load()) return false;
  reap_finished();
  // fetch_add returns the old count: a lane at 4 gives this job 5, and the job holding 4 is stale
  // at once.
  const std::uint64_t generation = lane.state_->generation.fetch_add(1) + 1;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  for (Worker& w : workers_)
    if (w.lane == lane.state_) w.thread.request_stop();
  Worker worker{std::jthread(), lane.state_, done};
  worker.thread = std::jthread([work = std::move(work), state = lane.state_, generation, closed = closed_,
                                poster = poster_, done](std::stop_token token) mutable {
    Job job(std::move(token), state, generation, closed, poster);
    try {
      work(job);
    } catch (const std::exception& e) {
      report_callback_error(std::string("background work failed: ") + e.what());
    } catch (...) {
      report_callback_error("background work failed");
    }
    // Whatever the work captured is freed here, on the worker, before it counts as done.
    work = nullptr;
    // Set last, so reap_finished, which joins only flagged workers, never waits for running work.
    done->store(true);
  });
  workers_.push_back(std::move(worker));
  return true;
}

void Runner::supersede(const Lane& lane) {
  lane.state_->generation.fetch_add(1);
  std::lock_guard lock(mutex_);
  for (Worker& w : workers_)
    if (w.lane == lane.state_) w.thread.request_stop();
}

void Runner::close() {
  closed_->store(true);
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  // Every worker is asked before the first join, so they wind down side by side.
  for (Worker& w : all) w.thread.request_stop();
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
}

std::size_t Runner::workers() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done->load(); }));
}

std::size_t Runner::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void Runner::reap_finished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        // Splicing moves the node into `finished`, so its successor here must be taken first.
        auto next = std::next(it);
        finished.splice(finished.end(), workers_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (Worker& w : finished)
    if (w.thread.joinable()) w.thread.join();
}

}  // namespace kavro::tk
