// Questions about interfaces that the relays, snooping and flood restriction share.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/net/Network.h"
#include "platform/services/IntfStatusManager.h"

namespace Ip::Helper::DhcpRelay {

/// The sequence number of the next route query.
extern U32 seqno;

/// The interface through which the kernel routes `destIp`, or the empty identifier. The socket and
/// the manager are those of one namespace. Asks the kernel every time.
Pelko::IntfId egressIntf(const Pelko::IpGenAddr& destIp, Pelko::NetlinkSocket& netlinkSocket,
                         const Interface::KniIntfStatusManager& intfStatusManager);

/// Every interface by which the kernel may route `destIp`: the output interface of its route, or
/// that of each next hop of a multipath route, once each. Empty without a route that leaves by a
/// known interface. The socket and the manager are those of one namespace. Asks the kernel every
/// time.
std::vector<Pelko::IntfId> egressIntfs(const Pelko::IpGenAddr& destIp,
                                       Pelko::NetlinkSocket& netlinkSocket,
                                       const Interface::KniIntfStatusManager& intfStatusManager);

/// Whether the VLAN's interface has an effective server of the family.
bool isDhcpRelayConfiguredOnSvi(bool isV4, Bridging::VlanId vlan, const ShadowConfig& shadowConfig);

bool isVlanIntfUp(Bridging::VlanId vlan, const Interface::VlanIntfStatusDir& vlanIntfStatusDir);

}  // namespace Ip::Helper::DhcpRelay
