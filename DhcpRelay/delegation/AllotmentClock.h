// Allotment times are UTC, so that they mean something after a reboot and on another device. UTC
// may be wrong when a switch boots and be stepped later, so within one boot they are kept true to
// the boot's own clock: the relay status names the boot and the offset of UTC from its clock by
// which the allotment times are read (`allotmentBootId`, `allotmentUtcOffset`), and every row of
// the route database the same for itself.
//
// A step of UTC moves every allotment time of the relay status with it, and so the journal and the
// database. A start within the same boot moves them by what UTC has stepped since. After a reboot
// only UTC is left, and a stored allotment time later than now is taken as now: no binding is kept
// longer than its valid lifetime. A reboot with UTC ahead cannot tell a live binding from an
// expired one.
#pragma once

#include <optional>

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace Ip::Helper::DhcpRelay {

/// An allotment time on the clock of a boot.
struct BootTime {
  Fenna::String bootId;
  Fenna::Duration seconds = 0;
  bool operator==(const BootTime&) const = default;
};

/// Where the binding's allotment time stands on the clock of the status's boot.
BootTime bootTimeOf(const Status& status, const PrefixBindingAttrs& attrs);

/// A stored allotment time as the status reads it now: by the boot's clock when it was stored in
/// this boot, else as stored but never later than now.
Fenna::Duration restoredAllotmentTime(const Status& status, Fenna::Duration allotmentTime,
                                      const std::optional<BootTime>& stored);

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
