// Allotment times are UTC, so that they mean something after a reboot and on another device. UTC
// may be wrong when a switch boots and be stepped later, so within one boot they are kept true to
// the boot's own clock: the relay status names the boot and the offset of UTC from its clock by
// which the allotment times are read (`allotmentBootId`, `allotmentUtcOffset`), and the journal
// keeps both with the bindings.
//
// A step of UTC moves every allotment time of the relay status with it, and so the journal and the
// database. A start within the same boot moves them by what UTC has stepped since. After a reboot
// (an empty run directory) the database has UTC alone, and a stored allotment time later than now
// is taken as now: no binding is kept longer than its valid lifetime. A reboot with UTC ahead
// cannot tell a live binding from an expired one.
#pragma once

#include <optional>

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace Ip::Helper::DhcpRelay {

/// A stored allotment time as a reboot reads it: as stored, but never later than now.
Fenna::Duration restoredAllotmentTime(Fenna::Duration stored);

/// How a start reads times that were stored with the boot and the offset of UTC from the boot's
/// clock of their writing, and what to store with them from now on.
struct StoredClock {
  /// Within the boot that wrote them: the step of UTC since, 0 below the threshold of a step.
  /// Null after a reboot, or where no boot was stored: UTC is all there is (restoredAllotmentTime).
  std::optional<Fenna::Duration> step;
  /// This boot, and the offset of UTC from its clock now.
  Fenna::String bootId;
  Fenna::Duration utcOffset = 0;
};
StoredClock readStoredClock(const Fenna::String& bootId, Fenna::Duration utcOffset);

/// Keeps the relay status's allotment times true to the boot's clock while it lives. Make it
/// before anything else reads them at a start.
class AllotmentClock : public Vek::Reactor {
 public:
  explicit AllotmentClock(Fenna::Ptr<Status> status);

 private:
  void handleStep(Fenna::Duration step);
  /// Every written binding, one at a time; a handler may remove any.
  template <class Rewrite>
  void rewriteAll(Rewrite rewrite) const;

  const Fenna::Ptr<Status> status_;
};

}  // namespace Ip::Helper::DhcpRelay
