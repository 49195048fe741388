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
    lastChild_ = pid;
    if (!reaper_.armed()) reaper_.timeMinIs(Vek::System::currentTime() + kReapInterval);
  }
  return pid;
}

void ChildProcessTrackerSm::reap() {
  std::erase_if(children_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  if (!children_.empty()) reaper_.timeMinIs(Vek::System::currentTime() + kReapInterval);
}

}  // namespace Moro
