/*
 * Forks while a trace ring is open and checks that what the child traces never shows up in the
 * parent's ring.
 */
#include <gmock/gmock.h>
#include <sys/wait.h>

#include "platform/runtime/Trace.h"
#include "platform/services/ChildProcessTracker.h"
#include "tests/unit/support/Rig.h"

namespace {

using testing::EndsWith, testing::HasSubstr, testing::Not;

TEST(ChildProcessTrackerTest, AChildLeavesTheParentsTraceRingAlone) {
  const Testing::TemporaryDirectory directory;
  Zipmark::directoryIs(directory.path());
  Zipmark::initialize("Test-%d.qt", {1, 1});
  TRACE(1, "before");
  const auto tracker = Fenna::make<Moro::ChildProcessTrackerSm>();
  const pid_t pid = tracker->fork({});
  if (pid == 0) {
    for (int i = 0; i < 3; ++i) TRACE(1, "child {}", i);
    // Leaves without the parent's exit handlers or the rest of the test run.
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  // Waits for the child, so its records would precede "after" if they reached the ring.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TRACE(1, "after");
  Zipmark::close();

  const std::string ring = Zipmark::read();
  EXPECT_THAT(ring, Not(HasSubstr("child")));
  EXPECT_THAT(ring, HasSubstr("before\n"));
  EXPECT_THAT(ring, EndsWith("after\n"));
}

}  // namespace
