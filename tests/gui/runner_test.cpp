// The owner of background work: newest job of a lane wins, stale posts never run, closing joins.
#include <atomic>
#include <latch>
#include <thread>

#include "harness.h"
#include "tk/runner.h"

namespace kavro::test {
namespace {

// Drives tk::Runner against the live event loop. Work given to start() runs on a worker thread,
// and what it hands to job.post() runs later, when the test pumps events. The two sides signal
// each other through a latch and atomics; plain variables such as the shown list are changed by
// posted callables on the pumping thread, so a test has to pump before it can see a posted result.
class RunnerTest : public GuiTest {};

TEST_F(RunnerTest, NewestJobOfALaneWinsAndOlderPostsAreDropped) {
  tk::Runner runner(app().poster());
  tk::Runner::Lane lane;
  std::latch release_first(1);
  std::atomic<bool> first_saw_stop{false};
  std::vector<std::string> shown;
  // The latch holds this job until the second has shown its result, so it looks at its stop flags
  // and tries to post when it is certainly superseded.
  runner.start(lane, [&](tk::Runner::Job& job) {
    release_first.wait();
    first_saw_stop = job.stop_requested() && job.stop_token().stop_requested();
    EXPECT_FALSE(job.post([&] { shown.push_back("first"); }));
  });
  runner.start(lane, [&](tk::Runner::Job& job) { job.post([&] { shown.push_back("second"); }); });
  ASSERT_TRUE(pump_until([&] { return !shown.empty(); }));
  release_first.count_down();
  runner.close();
  update();
  EXPECT_TRUE(first_saw_stop);
  EXPECT_EQ(shown, std::vector<std::string>{"second"});
}

TEST_F(RunnerTest, APostQueuedBeforeSupersedingDoesNotRun) {
  tk::Runner runner(app().poster());
  tk::Runner::Lane lane, other;
  std::atomic<bool> posted{false};
  bool ran = false, other_ran = false;
  runner.start(lane, [&](tk::Runner::Job& job) {
    EXPECT_TRUE(job.post([&] { ran = true; }));
    posted = true;
  });
  runner.start(other, [&](tk::Runner::Job& job) { job.post([&] { other_ran = true; }); });
  // The post sits in the queue; the lane moves on before the loop runs it.
  while (!posted) std::this_thread::yield();
  // The test has pumped no events yet, so the callable must be dropped at delivery even though
  // post() returned true.
  runner.supersede(lane);
  ASSERT_TRUE(pump_until([&] { return other_ran; }));
  pump_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(other_ran);  // other lanes go on
}

TEST_F(RunnerTest, CloseStopsAndJoinsEveryWorker) {
  std::atomic<int> finished{0};
  bool ran_after_close = false;
  {
    tk::Runner runner(app().poster());
    tk::Runner::Lane a, b;
    for (const auto* lane : {&a, &b}) {
      runner.start(*lane, [&](tk::Runner::Job& job) {
        while (!job.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        job.post([&] { ran_after_close = true; });
        ++finished;
      });
    }
    EXPECT_EQ(runner.workers(), 2u);
    runner.close();
    // The workers loop until asked to stop, so reaching 2 right after close() shows that it both
    // signalled and waited.
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(runner.workers(), 0u);
    EXPECT_FALSE(runner.start(a, [&](tk::Runner::Job&) { ++finished; }));
  }
  update();
  EXPECT_FALSE(ran_after_close);
  EXPECT_EQ(finished.load(), 2);
}

TEST_F(RunnerTest, ThrowingWorkIsReportedAndFinishedWorkersAreJoined) {
  tk::Runner runner(app().poster());
  tk::Runner::Lane lane;
  testing::internal::CaptureStderr();
  std::atomic<int> done{0};
  runner.start(lane, [&](tk::Runner::Job&) {
    ++done;
    throw std::runtime_error("disk on fire");
  });
  // The throwing work ends its worker like any other.
  ASSERT_TRUE(pump_until([&] { return runner.workers() == 0; }));
  tk::Runner::Lane other;
  runner.start(other, [&](tk::Runner::Job&) { ++done; });
  EXPECT_EQ(runner.threads(), 1u);
  runner.close();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("disk on fire"), std::string::npos);
  EXPECT_EQ(done.load(), 2);
}

// What workers() counts is what still runs: a worker that has finished stops counting at once,
// whether or not a later start or close has joined its thread yet.
TEST_F(RunnerTest, AFinishedWorkerNoLongerCountsWhileAnotherRuns) {
  tk::Runner runner(app().poster());
  tk::Runner::Lane quick, held;
  std::latch release_held(1), release_quick(1);
  runner.start(held, [&](tk::Runner::Job&) { release_held.wait(); });
  runner.start(quick, [&](tk::Runner::Job&) { release_quick.wait(); });
  EXPECT_EQ(runner.workers(), 2u);
  release_quick.count_down();
  // No start in between: nothing joins the quick worker's thread, yet it no longer counts.
  ASSERT_TRUE(pump_until([&] { return runner.workers() == 1; }));
  EXPECT_EQ(runner.threads(), 2u);
  release_held.count_down();
  ASSERT_TRUE(pump_until([&] { return runner.workers() == 0; }));
  EXPECT_EQ(runner.threads(), 2u);
  // A start after both ended joins both threads and counts only itself.
  std::latch release_third(1);
  runner.start(quick, [&](tk::Runner::Job&) { release_third.wait(); });
  EXPECT_EQ(runner.workers(), 1u);
  EXPECT_EQ(runner.threads(), 1u);
  release_third.count_down();
  runner.close();
  EXPECT_EQ(runner.workers(), 0u);
  EXPECT_EQ(runner.threads(), 0u);
}

// Each start joins the threads of the workers that have finished: job after job, on one lane or
// on several, the runner never holds more than the thread of the job that ran last.
TEST_F(RunnerTest, JobAfterJobLeavesOnlyTheLastJobsThread) {
  tk::Runner runner(app().poster());
  tk::Runner::Lane lanes[3];
  std::atomic<int> ran{0};
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(runner.start(lanes[i % 3], [&](tk::Runner::Job&) { ++ran; }));
    EXPECT_EQ(runner.threads(), 1u);
    ASSERT_TRUE(pump_until([&] { return runner.workers() == 0; }));
  }
  EXPECT_EQ(ran.load(), 60);
  EXPECT_EQ(runner.threads(), 1u);
  runner.close();
  EXPECT_EQ(runner.threads(), 0u);
}

}  // namespace
}  // namespace kavro::test
