// Questions about interfaces that the relays, snooping and flood restriction share.
#pragma once

#include <functional>
#include <ranges>

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/dhcp/MessageTypes.h"
#include "platform/net/Headers.h"
#include "platform/net/Pam.h"
#include "platform/net/WayTable.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/Fhrp.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

/// The tags of what the relays send (Pam.h): a request to a server, and a reply to a client or a
/// relay on the device of its envelope.
constexpr U32 kServerRequestTag = 1;
constexpr U32 kClientReplyTag = 2;

/// The interface towards which a send leaves, as the relay that sent it asks its way.
using EgressOfSend = std::function<Pelko::IntfId(const Pelko::UdpEnvelope&)>;

/// Counts the kernel's refusals of what `pam` sends in `vrf`, the relays' one way for both
/// families and every module. A request is counted forwarded on the interface towards its server,
/// and a reply on its client's interface, before it is sent; a refusal, at once or when held sends
/// leave, counts it as dropped there instead, and warns, naming the peer, the VRF, the interface,
/// the size, the interface's MTU and the reason (the log limits how often). `egressOf` must ask the
/// question that a request's count asked. The manager is that of the VRF's namespace.
void countRefusedSends(Pelko::Pam& pam, L3::VrfName vrf, Fenna::Ptr<CounterStatus> counters,
                       Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager,
                       EgressOfSend egressOf = {});

/// The question that a relayed message's send asks the kernel: to `destIp` from `source` (empty,
/// or zero: the kernel chooses), by UDP from and to the servers' port of its family. Inline, since
/// each packet asks it.
inline Pelko::RouteQuestion relayQuestion(const Pelko::IpGenAddr& destIp,
                                          const Pelko::IpGenAddr& source) {
  const Pelko::Port port = destIp.isV6() ? DhcpLib::kDhcp6ServerPort : DhcpLib::kBootpServerPort;
  return {.destination = destIp,
          .source = source.isZero() ? Pelko::IpGenAddr() : source,
          .protocol = Pelko::kIpProtoUdp,
          .sourcePort = port,
          .destinationPort = port};
}

/// The interface through which the kernel routes `question`, or the empty identifier. The table
/// and the manager are those of one namespace. `named` says who chose the destination.
Pelko::IntfId egressIntf(const Pelko::RouteQuestion& question, Pelko::WayTable& ways,
                         const Interface::KniIntfStatusManager& intfStatusManager,
                         Pelko::WayTable::Named named = Pelko::WayTable::Named::byConfiguration);

/// Every interface by which the kernel may route `question`: the output interface of its route,
/// or that of each next hop of a multipath route or next-hop group, once each. Empty without a
/// route that leaves by a known interface. The table and the manager are those of one namespace.
std::vector<Pelko::IntfId> egressIntfs(
    const Pelko::RouteQuestion& question, Pelko::WayTable& ways,
    const Interface::KniIntfStatusManager& intfStatusManager,
    Pelko::WayTable::Named named = Pelko::WayTable::Named::byConfiguration);

/// Whether the kernel routes `question` by `intf`, as egressIntfs would say.
bool routesBy(const Pelko::RouteQuestion& question, const Pelko::IntfId& intf,
              Pelko::WayTable& ways, const Interface::KniIntfStatusManager& intfStatusManager,
              Pelko::WayTable::Named named = Pelko::WayTable::Named::byConfiguration);

/// Whether a server's reply that arrived on `arrival` may be taken for a client interface. Replies
/// install routes and reach clients, so they are taken only from where the servers are: by a way
/// to one of the client interface's `servers`, that is an interface through which the kernel routes
/// to it (any next hop of that route, so that every uplink of a multipath route or next-hop group
/// serves). A multicast server's way is that of its group: the interfaces by which the relay sends
/// to it. Which address a server answers from does not matter. `servers` are those of the VRF of
/// arrival, and `leadsBy(server, arrival)` answers as routesBy in it, for the question that the
/// request's send asked.
template <class Servers, class LeadsBy>
bool isFromServerSide(const Pelko::IntfId& arrival, Servers&& servers, LeadsBy leadsBy) {
  if (arrival.empty()) return false;
  return std::ranges::any_of(
      servers, [&](const Pelko::IpGenAddr& server) { return leadsBy(server, arrival); });
}

/// The addresses of the servers in `vrf`, of a server list's items (by server, with its vrf and
/// ip), as a view into the list.
template <class Items>
auto serversIn(const Items& items, const L3::VrfName& vrf) {
  return items | std::views::keys |
         std::views::filter([&vrf](const auto& server) { return server.vrf == vrf; }) |
         std::views::transform(
             [](const auto& server) -> const Pelko::IpGenAddr& { return server.ip; });
}

/// Whether the VLAN's interface has an effective server of the family.
bool isDhcpRelayConfiguredOnSvi(bool isV4, Bridging::VlanId vlan, const ShadowConfig& shadowConfig);

bool isVlanIntfUp(Bridging::VlanId vlan, const Interface::VlanIntfStatusDir& vlanIntfStatusDir);

/// The virtual router's MAC, where the interface uses it and one is known.
std::optional<Pelko::EthAddr> virtualRouterMacOf(
    const Pelko::IntfId& intf, const Ip::Status& ipStatus,
    const Routing::Fhrp::VirtualRouterMacStatus& vrMac);

}  // namespace Ip::Helper::DhcpRelay
