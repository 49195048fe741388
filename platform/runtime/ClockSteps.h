// Notices a step of the UTC clock. The kernel reports a set of its clock at once (a timerfd on
// CLOCK_REALTIME that the set cancels); a clock moved for this process alone, as libfaketime moves
// it, is found by comparing UTC with the boot clock every second. Slewing moves UTC by far less
// than kStepThreshold in that time, and is no step.
//
// A step is logged once, and handlers are told its size, so that what is dated in UTC (allotment
// times) can move with it. Deadlines run on the monotonic clock and do not move.
#pragma once

#include "platform/runtime/ActivityManager.h"

namespace Vek {

class ClockSteps : public Reactor {
 public:
  static constexpr Fenna::Duration kStepThreshold = 1;

  /// Handlers take the step in seconds: UTC after it less UTC before.
  class StepSignal : public Signal {
   public:
    using Signal::Signal;
    template <class Handler>
    static void invoke(Handler& handler, const void* key, const void* /*previous*/) {
      handler(*static_cast<const Fenna::Duration*>(key));
    }

   private:
    friend class ClockSteps;
    void announce(Fenna::Duration step) const { publish(&step, nullptr); }
  };
  StepSignal stepAttr{this};

  /// UTC less the boot clock, as last seen. It changes by a step, and slowly by slewing.
  Fenna::Duration utcOffset() const { return offset_; }

  /// Compares the clocks now. Tests call it once they have moved theirs; a replacement of the
  /// clocks (System::clockIs) is no step.
  void check();

 private:
  friend ClockSteps& clockSteps();
  ClockSteps();
  void armCancel();
  void handleCancel();
  void handleTick();

  Fenna::Duration offset_;
  U64 clocks_;
  Fd cancel_;
  FdWatch cancelWatch_{*this, &ClockSteps::handleCancel};
  Timer tick_{*this, &ClockSteps::handleTick};
};

/// Made at the first call; lives as long as the process.
ClockSteps& clockSteps();

}  // namespace Vek
