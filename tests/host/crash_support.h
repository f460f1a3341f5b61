// Crash safety through the table: a scenario runs in a child process that
// the platform kills (SIGKILL) just before its nth disk-changing call, for
// n = 1, 2, ... until a run completes; after each run the parent looks at
// the files left behind.
//
//   crash::every_crash_point(
//       [&] { /* parent: make the files afresh */ },
//       [&] { /* optional, child, before the crash point is armed: open */ return true; },
//       [&] { /* child: the session; crash::acknowledge(k) after the k-th
//                answer a host was given; true when every answer was as
//                expected */ return true; },
//       [&](const crash::Run& run) { /* parent: reopen and check */ });
//
// The child leaves with _exit, so no destructor, test listener or leak check
// of the parent's copy runs in it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "win32_test.h"

namespace crash {

// How a run ended.
struct Run {
  unsigned point = 0;    // the disk-changing call the child died before; 0 when it completed
  bool crashed = false;  // killed at `point`
  int acknowledged = 0;  // the last step the scenario acknowledged before it ended
};

namespace detail {

// One word of memory shared with the children.
inline volatile int* shared_step() {
  static volatile int* step = [] {
    void* memory = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    return static_cast<volatile int*>(memory);
  }();
  return step;
}

constexpr int kScenarioFailed = 3;

}  // namespace detail

// In the scenario: step `step` has been answered to the host as expected.
inline void acknowledge(int step) { *detail::shared_step() = step; }

// Runs `session` in a child that then dies (SIGKILL) without closing
// anything, as a host killed after its last answer; true when the session
// answered as expected.
inline bool die_after(const std::function<bool()>& session) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    win32test_reset();
    if (!session()) _exit(detail::kScenarioFailed);
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs prepare, scenario and check for every crash point in turn; answers the
// number of runs (the crash points plus the run that completed).
// As below, with `setup` run in the child before the crash point is armed
// (its disk changes are no crash points); false from it is a failure too.
inline unsigned every_crash_point(const std::function<void()>& prepare, const std::function<bool()>& setup,
                                  const std::function<bool()>& scenario, const std::function<void(const Run&)>& check,
                                  unsigned limit = 5000);

inline unsigned every_crash_point(const std::function<void()>& prepare, const std::function<bool()>& scenario,
                                  const std::function<void(const Run&)>& check, unsigned limit = 5000) {
  return every_crash_point(
      prepare, [] { return true; }, scenario, check, limit);
}

inline unsigned every_crash_point(const std::function<void()>& prepare, const std::function<bool()>& setup,
                                  const std::function<bool()>& scenario, const std::function<void(const Run&)>& check,
                                  unsigned limit) {
  // Stop at the first point whose check fails: the later ones mostly repeat it.
  const bool failed_before = testing::Test::HasFailure();
  for (unsigned n = 1; n <= limit; ++n) {
    prepare();
    *detail::shared_step() = 0;
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      return n - 1;
    }
    if (child == 0) {
      win32test_reset();
      if (!setup()) _exit(detail::kScenarioFailed);
      win32test_crash_at(n);
      const bool ok = scenario();
      _exit(ok ? 0 : detail::kScenarioFailed);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    Run run;
    run.acknowledged = *detail::shared_step();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      run.point = n;
      run.crashed = true;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "crash point " << n << ": the scenario "
                    << (WIFEXITED(status) && WEXITSTATUS(status) == detail::kScenarioFailed ? "got an unexpected answer"
                                                                                            : "ended abnormally")
                    << " (status " << status << ", step " << run.acknowledged << ")";
      return n;
    }
    {
      SCOPED_TRACE(testing::Message() << "crash point " << n << (run.crashed ? "" : " (completed)") << ", step "
                                      << run.acknowledged);
      check(run);
    }
    if (!run.crashed) return n;
    if (!failed_before && testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << "the scenario still crashed after " << limit << " points";
  return limit;
}

}  // namespace crash
