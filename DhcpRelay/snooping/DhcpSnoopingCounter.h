// Counting snooped frames of either family, into the status that is local to the process. A frame
// on a VLAN that is not snooped, or a status without debug counters, counts nothing.
#pragma once

#include "platform/types/DhcpSnooping.h"

namespace Bridging::DhcpSnooping {

/// From a client, or to one.
enum class Direction { request, response };

/// A frame counts once on its VLAN, and once on each interface through which it passes.
enum class CountOn { vlan, intf, both };

enum class ErrorType { vlanIdErr, parseErr, dhcpOpErr, infoOptErr, disabled };

void updateReceivedPktCounter(Status& status, VlanId vlan, Direction direction,
                              const Pelko::IntfId& intf, CountOn countOn = CountOn::both);
void updateForwardedPktCounter(Status& status, VlanId vlan, Direction direction,
                               const Pelko::IntfId& intf, CountOn countOn = CountOn::both);
void updateDroppedPktCounter(Status& status, VlanId vlan, Direction direction,
                             const Pelko::IntfId& intf, CountOn countOn = CountOn::both);

void updateReceivedPktDebugCounter(Status& status, Direction direction);
void updateForwardedPktDebugCounter(Status& status, Direction direction);
void updateDroppedPktDebugCounter(Status& status, Direction direction, ErrorType error);

/// Zeroes the counters of every VLAN, and deletes those of its interfaces.
void resetAllPktCounters(Status& status);
void resetAllPktDebugCounters(Status& status);

/// Makes `to` equal `from`, which includes deleting the counters of other interfaces.
void copyCounters(const VlanStatus& from, VlanStatus& to);
void copyCounters(const DebugCounters& from, DebugCounters& to);

}  // namespace Bridging::DhcpSnooping
