// Forks children that work on a copy of the agent's memory, and reaps them.
#pragma once

#include <sys/types.h>

#include <set>
#include <utility>

#include "platform/runtime/ActivityManager.h"

namespace Moro {

class ChildProcessTrackerSm : public Vek::Reactor {
 public:
  /// A child that writes to a client who does not read lives as long as the client waits, with its
  /// own copy of what the agent changes meanwhile; so clients cannot fill memory, a few at once are
  /// all.
  static constexpr std::size_t kMaxChildren = 4;

  /// As fork(2). In the child only `keptFds` stay open, no signal is blocked and tracing is off; it
  /// must end with _exit, and it is killed if the agent ends first. While kMaxChildren run, fails
  /// with EAGAIN.
  pid_t fork(const std::set<int>& keptFds);

  /// The child that a tracker of this process started last, which it forgets; 0 if none has since
  /// the last call. So the host can follow, and bound, the child that answers a command for it.
  static pid_t lastChildTaken() { return std::exchange(lastChild_, 0); }

 private:
  void reap();

  static inline pid_t lastChild_ = 0;
  std::set<pid_t> children_;
  Vek::Timer reaper_{*this, &ChildProcessTrackerSm::reap};
};

}  // namespace Moro
