// Deferred work. Tasks are scheduled on the event loop, first come, first served.
#pragma once

#include "platform/runtime/ActivityManager.h"

namespace Moro {

/// Runs its handler once however often it was scheduled, after the descriptors of the present
/// turn:  Moro::Task flush_{*this, &Sm::flush};
/// Long work checks taskShouldYield() and schedules the task again. The handler may delete the
/// task's owner, but not the task alone.
class Task {
 public:
  template <class Handler>
  Task(Vek::Reactor& owner, Handler handler)
      : handler_(owner.bind(handler)), timer_(owner, [this] { run(); }) {}

  void scheduleTask() { scheduleTaskDelay(0); }
  /// Never postpones a run that is due sooner.
  void scheduleTaskDelay(Fenna::Duration delay);
  void cancel() { timer_.timeMinIs(Fenna::kNever); }

  bool scheduled() const { return timer_.armed(); }
  /// True during the handler.
  bool running() const { return startedAt_ != Fenna::kNever; }
  /// True once the running handler has had its share of time.
  bool taskShouldYield() const;

 private:
  void run();

  std::function<void()> handler_;
  Vek::Timer timer_;
  Fenna::Duration startedAt_ = Fenna::kNever;
};

}  // namespace Moro
