// The event loop: one thread on epoll. A turn handles the ready descriptors and then the timers
// that are due; one that falls due while the handlers run may wait for the next turn, which then
// starts at once. Handlers run to completion; one that throws is logged, and the loop goes on.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <functional>
#include <map>
#include <span>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Fd.h"
#include "platform/runtime/Reactor.h"

namespace Vek {

/// A one-shot timer, as a member of its machine:
///   Vek::Timer retry_{*this, &Sm::handleRetry};
/// It never fires early and never inside timeMinIs. Equal deadlines fire in the order of arming.
/// The handler may delete the timer and its owner.
class Timer {
 public:
  template <class Handler>
  Timer(Reactor& owner, Handler handler) : owner_(owner), handler_(owner.bind(handler)) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  /// The deadline, on the clock of System::currentTime; kNever while the timer is not armed.
  Fenna::Duration timeMin() const { return slot_ ? (*slot_)->first.first : Fenna::kNever; }
  void timeMinIs(Fenna::Duration deadline);
  bool armed() const { return slot_.has_value(); }

 private:
  friend class ActivityManager;
  /// By deadline, then by order of arming.
  using Queue = std::map<std::pair<Fenna::Duration, U64>, Timer*>;

  Reactor& owner_;
  std::function<void()> handler_;
  std::optional<Queue::iterator> slot_;
};

/// Calls a handler in every turn in which a descriptor is ready (level-triggered). Declare it
/// after the Fd that it watches. The handler may delete the watch and its owner.
class FdWatch {
 public:
  template <class Handler>
  FdWatch(Reactor& owner, Handler handler) : owner_(owner), handler_(owner.bind(handler)) {}
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch();

  static constexpr U32 kReadable = 0x1;
  static constexpr U32 kUrgent = 0x2;
  static constexpr U32 kWritable = 0x4;

  /// Starts watching, or changes the descriptor or the events. Throws Errno.
  void start(int fd, U32 events = kReadable);
  void stop();

  /// Runs before the other watches of a turn, in every turn in which its descriptor is ready: for
  /// notices that must be read before what the other descriptors brought. Set before start().
  void firstInTurnIs(bool first) { first_ = first; }

 private:
  friend class ActivityManager;

  Reactor& owner_;
  std::function<void()> handler_;
  int fd_ = -1;
  U64 id_ = ~U64{0};  // ActivityManager::kNoWatch while it is stopped.
  bool first_ = false;
};

class ActivityManager {
 public:
  /// One turn; waits at most `maxWait` seconds for something to do. False if nothing happened.
  /// Not for a handler to call: turns do not nest.
  bool runOnce(Fenna::Duration maxWait);

  /// The deadline of the timer that fires next, or kNever.
  Fenna::Duration nextDeadline() const;

 private:
  friend class Timer;
  friend class FdWatch;
  friend ActivityManager& activityManager();
  ActivityManager();

  static constexpr int kEventsPerTurn = 64;

  int millisecondsToWait(Fenna::Duration maxWait);
  // Events name a watch by its slot and the slot's generation, which its stop() moves on: an
  // earlier handler of the turn may have stopped or deleted the watch, and a descriptor closed
  // before its watch stopped may still bring events.
  static constexpr U64 kNoWatch = ~U64{0};  // Also the alarm's.
  struct Slot {
    FdWatch* watch = nullptr;
    U32 generation = 0;
  };
  U64 enter(FdWatch& watch);
  void leave(U64 id);
  /// Null for a watch that has stopped since the event.
  FdWatch* watchOf(U64 id) const;
  bool runDueTimers();
  /// Calls the handler of `holder`, a watch or a timer, from outside it: the handler may destroy
  /// its holder, and then is destroyed once it has returned.
  void run(Reactor& owner, std::function<void()>& handler, const void* holder);
  void destroyed(const void* holder) {
    if (running_ == holder) running_ = nullptr;
  }

  Fd epoll_;
  // Wakes the loop for its first timer. A time-out of epoll's own would make the kernel start and
  // cancel a timer for every packet.
  Fd alarm_;
  // When the alarm rings, at or before the first deadline; kNever once it has rung.
  Fenna::Duration alarmTime_ = Fenna::kNever;
  std::array<epoll_event, kEventsPerTurn> events_;
  std::vector<Slot> slots_;
  std::vector<U32> freeSlots_;
  /// Those that run first in a turn.
  std::vector<FdWatch*> firstWatches_;
  /// Those of them that run first in this turn, by id. Kept from turn to turn, so that a turn
  /// allocates nothing.
  std::vector<U64> firstOfTurn_;
  Timer::Queue timers_;
  U64 nextSerial_ = 1;
  /// The holder whose handler runs, until it is destroyed.
  const void* running_ = nullptr;
};

ActivityManager& activityManager();

}  // namespace Vek
