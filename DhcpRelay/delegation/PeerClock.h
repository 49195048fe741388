// How the clock of a remote device or of the MLAG peer reads from here.
//
// Allotment times cross between devices as the sender's clock gave them, and the stream carries no
// reading of that clock. Only a fresh allotment tells something of it: a binding that the peer has
// just allotted itself, and sends as it happens, was allotted at its time then, or earlier. The
// copies that it passes on were dated by other clocks, ours among them, and a snapshot of what it
// holds was dated long before it arrived; neither tells anything of its clock. Where nothing has,
// its times are taken as they stand: the clocks are taken to differ by no more than
// kClockAllowance, and by nothing that is not known. A copy is taken in on this device's clock, as
// long before now as it was allotted before the peer's now, so that it lasts what it has left as
// the peer sees it.
//
// One time of the peer reads the same on this clock each time it is converted, until the peer
// allots a newer one or this clock steps: a copy and the removal of its original are compared
// exactly. Reading UTC and the monotonic clock anew for each conversion would not do that: the two
// readings are taken one after the other, a process may be preempted between them, and a double
// holds UTC only to a quarter of a microsecond.
#pragma once

#include <algorithm>
#include <cmath>

#include "DhcpRelay/delegation/BindingWatch.h"
#include "platform/runtime/ClockSteps.h"

namespace Ip::Helper::DhcpRelay {

/// How far the clocks of devices that exchange bindings may differ. NTP keeps them within a
/// second; five minutes leave room for a clock set by hand. An allotment time further ahead of this
/// device's clock is refused: it would outlast and outrank every real one.
inline constexpr Fenna::Duration kClockAllowance = 300;

class PeerClock {
 public:
  /// Whether a copy allotted then may be taken at all.
  static bool isBelievable(Fenna::Duration allotmentTime) {
    return allotmentTime <= Vek::System::currentTimeUtc() + kClockAllowance;
  }

  /// Learns from the allotment time of a binding that the peer has just allotted itself.
  void heard(Fenna::Duration allotmentTime) {
    if (!isBelievable(allotmentTime)) return;
    newest_ = std::max(newest_, allotmentTime - Vek::System::currentTime());
  }

  /// How far the peer's clock is ahead of ours, as far as can be told: nothing, until it is told.
  Fenna::Duration lead() const {
    if (newest_ == -Fenna::kNever) return 0;
    return std::clamp(newest_ - utcLessMonotonic(), -kClockAllowance, kClockAllowance);
  }

  /// A time of the peer's clock on ours.
  Fenna::Duration toOurs(Fenna::Duration peerTime) const { return peerTime - lead(); }

 private:
  /// UTC less the monotonic clock. It holds still between steps of UTC (and suspends), for NTP
  /// slews the two clocks alike; so it is read anew only when it has moved by a step, as the watch
  /// of the clocks counts one, and a reading that differs by less is the noise of reading two.
  Fenna::Duration utcLessMonotonic() const {
    const Fenna::Duration now = Vek::System::currentTimeUtc() - Vek::System::currentTime();
    if (std::abs(now - utcLessMonotonic_) >= Vek::ClockSteps::kStepThreshold) {
      utcLessMonotonic_ = now;
    }
    return utcLessMonotonic_;
  }

  /// The newest allotment time heard, less the monotonic time at which it was heard: the least
  /// that the peer's clock can read, on the monotonic clock, whatever steps our own clock takes.
  Fenna::Duration newest_ = -Fenna::kNever;
  /// Not read yet.
  mutable Fenna::Duration utcLessMonotonic_ = Fenna::kNever;
};

}  // namespace Ip::Helper::DhcpRelay
