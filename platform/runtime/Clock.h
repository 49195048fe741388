// The two clocks, behind a seam that tests replace.
#pragma once

#include "platform/runtime/Basics.h"

namespace Vek {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Fenna::Duration monotonic() const = 0;
  virtual Fenna::Duration utc() const = 0;
};

namespace System {

/// Seconds since boot; the clock of all timers.
Fenna::Duration currentTime();
/// Seconds since 1970; may jump.
Fenna::Duration currentTimeUtc();

/// Replaces the clocks until it is called with null. The caller keeps `clock` alive.
void clockIs(const Clock* clock);

}  // namespace System
}  // namespace Vek
