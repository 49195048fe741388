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

/// Whether a server's reply that arrived on `arrival` may be taken for a client interface. Replies
/// install routes and reach clients, so they are taken only from where the servers are: by an
/// interface through which the kernel routes to one of the client interface's `servers` (any next
/// hop of that route, so that every uplink of a multipath route serves), or, for a multicast
/// server, by any interface that relays for no client. Which address a server answers from does
/// not matter. `servers` are those of the VRF of arrival, `routesTo(server)` answers as egressIntfs
/// in it, and `isClientIntf(intf)` tells a relaying client interface of the family. Keeps no
/// state.
template <class Servers, class RoutesTo, class IsClientIntf>
bool isFromServerSide(const Pelko::IntfId& arrival, const Servers& servers, RoutesTo routesTo,
                      IsClientIntf isClientIntf) {
  if (arrival.empty()) return false;
  return std::ranges::any_of(servers, [&](const Pelko::IpGenAddr& server) {
    const bool multicast =
        server.isV6() ? server.v6Addr().isMulticast() : server.v4Addr().isMulticast();
    if (multicast) return !isClientIntf(arrival);
    const auto intfs = routesTo(server);
    return std::ranges::find(intfs, arrival) != intfs.end();
  });
}

/// Whether the VLAN's interface has an effective server of the family.
bool isDhcpRelayConfiguredOnSvi(bool isV4, Bridging::VlanId vlan, const ShadowConfig& shadowConfig);

bool isVlanIntfUp(Bridging::VlanId vlan, const Interface::VlanIntfStatusDir& vlanIntfStatusDir);

}  // namespace Ip::Helper::DhcpRelay
