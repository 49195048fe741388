#include "platform/services/ChildProcessTracker.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/runtime/Trace.h"

namespace Moro {
namespace {

// Children are rare and short-lived, so polling spares the host a signal handler.
constexpr Fenna::Duration kReapInterval = 0.1;
// A child that writes to a client who does not read lives as long as the client waits, with its own
// copy of what the agent changes meanwhile; so clients cannot fill memory, a few at once are all.
constexpr std::size_t kMaxChildren = 4;

void prepareChild(const std::set<int>& keptFds) {
  // The trace ring is mapped shared, and the parent goes on writing to the slots that the child
  // would take next, under the same serials: a child traces nothing.
  Zipmark::close();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  unsigned first = 0;
  for (const int kept : keptFds) {
    if (unsigned(kept) > first) close_range(first, kept - 1, 0);
    first = kept + 1;
  }
  close_range(first, ~0U, 0);
}

}  // namespace

pid_t ChildProcessTrackerSm::fork(const std::set<int>& keptFds) {
  reap();
  if (children_.size() >= kMaxChildren) {
    errno = EAGAIN;
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) prepareChild(keptFds);
  if (pid > 0) {
    children_.insert(pid);
    if (!reaper_.armed()) reaper_.timeMinIs(Vek::System::currentTime() + kReapInterval);
  }
  return pid;
}

void ChildProcessTrackerSm::reap() {
  std::erase_if(children_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  if (!children_.empty()) reaper_.timeMinIs(Vek::System::currentTime() + kReapInterval);
}

}  // namespace Moro
