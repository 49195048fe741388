// Forks children that work on a copy of the agent's memory, and reaps them.
#pragma once

#include <sys/types.h>

#include <set>

#include "platform/runtime/ActivityManager.h"

namespace Moro {

class ChildProcessTrackerSm : public Vek::Reactor {
 public:
  /// As fork(2). In the child only `keptFds` stay open, no signal is blocked and tracing is off; it
  /// must end with _exit, and it is killed if the agent ends first. While a few children run, fails
  /// with EAGAIN.
  pid_t fork(const std::set<int>& keptFds);

 private:
  void reap();

  std::set<pid_t> children_;
  Vek::Timer reaper_{*this, &ChildProcessTrackerSm::reap};
};

}  // namespace Moro
