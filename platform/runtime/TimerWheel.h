// Coarse timers: deadlines are rounded up to the wheel's tick, so that a hundred thousand leases
// wake the process once a tick and not once each.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/runtime/ActivityManager.h"

namespace Moro {

class TimerWheel : public Fenna::Node {
 public:
  explicit TimerWheel(U32 tickMsecs) : tick_(tickMsecs / 1000.0) {}

  Fenna::Duration roundUp(Fenna::Duration deadline) const {
    return std::max(deadline, std::ceil(deadline / tick_) * tick_);
  }

 private:
  Fenna::Duration tick_;
};

/// A Vek::Timer on a wheel:  Moro::Timer expiry_{*this, wheel, &Sm::handleExpiry};
class Timer : private Vek::Timer {
 public:
  template <class Handler>
  Timer(Vek::Reactor& owner, Fenna::Ptr<const TimerWheel> wheel, Handler handler)
      : Vek::Timer(owner, handler), wheel_(std::move(wheel)) {}

  using Vek::Timer::armed, Vek::Timer::timeMin;
  void timeMinIs(Fenna::Duration deadline) { Vek::Timer::timeMinIs(wheel_->roundUp(deadline)); }

 private:
  Fenna::Ptr<const TimerWheel> wheel_;
};

}  // namespace Moro
