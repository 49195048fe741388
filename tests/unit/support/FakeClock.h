// Replaces both clocks for as long as it lives, and drives the event loop.
#pragma once

#include "platform/runtime/ClockSteps.h"

namespace Testing {

class FakeClock : public Vek::Clock {
 public:
  FakeClock() { Vek::System::clockIs(this); }
  ~FakeClock() override { Vek::System::clockIs(nullptr); }

  Fenna::Duration monotonic() const override { return now_ += readingTakes; }
  Fenna::Duration utc() const override { return now_ + utcOffset + utcReadLate; }
  std::string bootId() const override { return boot; }

  /// Moves UTC alone, as NTP or an operator does, and lets the watch of the clocks see it.
  void stepUtc(Fenna::Duration step) {
    utcOffset += step;
    Vek::clockSteps().check();
  }

  /// Runs everything that is due on the way, each at its own time. advance(0) runs what is due now.
  void advance(Fenna::Duration seconds) {
    Vek::ActivityManager& loop = Vek::activityManager();
    const Fenna::Duration end = now_ + seconds;
    do {
      now_ = std::max(now_, std::min(loop.nextDeadline(), end));
    } while (loop.runOnce(0) || now_ < end);
  }

  /// Back to `monotonic`, for a rig whose agent starts anew as if the process had: nothing may be
  /// waiting on the clock.
  void rewind(Fenna::Duration monotonic) {
    if (Vek::activityManager().nextDeadline() != Fenna::kNever) {
      throw std::logic_error("a timer waits on the clock");
    }
    now_ = monotonic;
  }

  Fenna::Duration utcOffset = 1'800'000'000;
  /// How much later than the monotonic clock UTC is read, as by a process that is preempted
  /// between its readings of the two: far less than a step, which moves UTC itself.
  Fenna::Duration utcReadLate = 0;
  std::string boot = "this boot";
  /// How far each reading of the monotonic clock moves it on, as if work took time: a task then
  /// ends its time slice after so many readings.
  Fenna::Duration readingTakes = 0;

 private:
  mutable Fenna::Duration now_ = 1000;
};

}  // namespace Testing
