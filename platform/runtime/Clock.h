// The clocks, behind a seam that tests replace, and the notice of a step of the UTC clock.
//
// Durations run on the monotonic clock. UTC only dates what outlives a boot or crosses to another
// device; it may be stepped (by NTP, or by hand), and a step moves no deadline. Every build reads
// the clocks in 64 bits, the 32-bit one included, so that nothing wraps in 2038.
#pragma once

#include "platform/runtime/Basics.h"

namespace Vek {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Fenna::Duration monotonic() const = 0;
  virtual Fenna::Duration utc() const = 0;
  /// Seconds since boot, suspend included. It starts again at 0 with each boot.
  virtual Fenna::Duration boot() const { return monotonic(); }
  /// Names the boot that boot() counts from; never empty.
  virtual std::string bootId() const { return "a replaced clock's boot"; }
};

namespace System {

/// Seconds since boot; the clock of all timers.
Fenna::Duration currentTime();
/// Seconds since 1970; may jump.
Fenna::Duration currentTimeUtc();
/// Seconds since boot, suspend included; the clock that dates what outlives the process within
/// one boot.
Fenna::Duration currentBootTime();
/// The kernel's id of this boot (/proc/sys/kernel/random/boot_id), read once. When it cannot be
/// read, a name that no other process shares, so that nothing is taken for this boot's.
std::string bootId();

/// Replaces the clocks until it is called with null. The caller keeps `clock` alive.
void clockIs(const Clock* clock);
bool clockReplaced();
/// Counts the calls of clockIs, so that a watch of the clocks can tell a new clock from a step.
U64 clockReplacements();

}  // namespace System
}  // namespace Vek
