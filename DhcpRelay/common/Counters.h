// Counting relayed packets, in total and under an interface, in the agent's own counters.
//
// A DHCPv4 packet is a request or a reply by its op; with any other op it is not counted. In
// DHCPv6 only a Relay-Reply is a reply.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/dhcp/MessageTypes.h"

namespace Ip::Helper::DhcpRelay {

void pktReceived(CounterStatus& counters, DhcpLib::BootpOption op, const Pelko::IntfId& intf);
void pktForwarded(CounterStatus& counters, DhcpLib::BootpOption op, const Pelko::IntfId& intf);
void pktDropped(CounterStatus& counters, DhcpLib::BootpOption op, const Pelko::IntfId& intf);

void pkt6Received(CounterStatus& counters, DhcpLib::Dhcp6MsgType type, const Pelko::IntfId& intf);
void pkt6Forwarded(CounterStatus& counters, DhcpLib::Dhcp6MsgType type, const Pelko::IntfId& intf);
void pkt6Dropped(CounterStatus& counters, DhcpLib::Dhcp6MsgType type, const Pelko::IntfId& intf);

/// A request or reply of either family that was counted forwarded under `intf`, and that the
/// kernel then refused to send: it counts as dropped there instead.
void sendRefused(CounterStatus& counters, bool isReply, const Pelko::IntfId& intf);

}  // namespace Ip::Helper::DhcpRelay
