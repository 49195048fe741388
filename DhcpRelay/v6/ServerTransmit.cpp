// Sends a Relay-Forward to every server of the client's interface. All copies leave from the one
// buffer, whose header is rewritten for each.
#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "DhcpRelay/v6/DhcpRelaySmv6.h"

namespace Ip::Helper::DhcpRelay {

using namespace DhcpLib;

namespace {

/// Virtual subnet selection (RFC 6607), by name.
void addVssOptionInPkt(Pelko::Pkt& pkt, const L3::VrfName& vrf) {
  constexpr std::array<U8, 1> kNvtAsciiVpnId{0};
  appendDhcp6Option(pkt, Dhcp6OptType::vss, {kNvtAsciiVpnId, Fenna::bytesOf(vrf.stringValue())});
}

}  // namespace

void DhcpRelaySmv6::forwardReqHelper(const RelayForward& request, const IntfConfig& intfConfig,
                                     const L3::VrfName& vrf, const TunnelEndpoint& endpoint) {
  const Dhcp6InterfaceId id{
      .intfName = request.intfId.stringValue(),
      .vrfName = vrf.stringValue(),
      .endpoint = in_.dhcpRelayStatus->tunnelReply() ? endpoint : TunnelEndpoint{}};
  id.appendTo(*request.pkt, interfaceIdFormat_);

  const auto forward = [&](const Server& server) {
    if (forwardPacketHelper(request, vrf, server)) return;
    pkt6Dropped(*in_.counterStatus, request.rcvdMsgType, request.intfId);
  };
  // Servers in other VRFs get the copies that name the client's VRF.
  const auto& servers = intfConfig.serverIp6().items();
  bool crossVrf = false;
  for (const Server& server : servers) {
    if (server.first.vrf == vrf) {
      forward(server);
    } else {
      crossVrf = true;
    }
  }
  if (!crossVrf) return;
  addVssOptionInPkt(*request.pkt, vrf);
  for (const Server& server : servers) {
    if (server.first.vrf != vrf) forward(server);
  }
}

bool DhcpRelaySmv6::forwardPacketHelper(const RelayForward& request, const L3::VrfName& vrf,
                                        const Server& server) {
  const L3::VrfName& serverVrf = server.first.vrf;
  const Ip6Addr serverIp = server.first.ip.v6Addr();
  const auto vrfSm = dhcpVrfSmv6_.get(serverVrf);
  if (!isServerVrfOpen(vrfSm != nullptr, serverVrf, server.first.ip)) return false;

  // Our address may be the one towards the server, as the kernel would choose it; the send's own
  // question then asks from the source that it carries.
  const auto addressing = chooseAddressing(request, vrf, server, *vrfSm);
  if (!addressing) return false;
  const Pelko::IntfId egress = vrfSm->getEgressIntf6(serverIp, addressing->source);

  auto& header = *request.pkt->at<Dhcp6RelayHdr>();
  const U8 hopCount = header.hopCount;
  header.linkAddr = addressing->linkAddr;
  // Other relays in the group must not pass the message on.
  if (serverIp.isMulticast()) header.hopCount = kDhcp6HopCountLimit;
  // Counted first: a refusal by the kernel counts it as dropped instead.
  pkt6Forwarded(*in_.counterStatus, request.rcvdMsgType, egress);
  vrfSm->udpPam().txPktIs(*request.pkt, {.src = addressing->source,
                                         .dst = serverIp,
                                         .port = kDhcp6ServerPort,
                                         .tag = kServerRequestTag});
  header.hopCount = hopCount;
  TRACE(3, "   relaying DHCP request packet to {} in vrf {} from {}, link address {}, by {}",
        serverIp, serverVrf, addressing->source, addressing->linkAddr, egress);
  TRACE(5, "   packet is {}", request.pkt->data());
  return true;
}

std::optional<DhcpRelaySmv6::Addressing> DhcpRelaySmv6::chooseAddressing(
    const RelayForward& request, const L3::VrfName& vrf, const Server& server,
    const DhcpVrfSmv6& serverVrfSm) {
  const auto& [target, serverLinkAddr] = server;
  const Pelko::IntfId& intf = request.intfId;
  const Ip6Addr serverIp = target.ip.v6Addr();
  const Ip6Addr srcIp = target.srcIp.v6Addr();
  const bool hasSrcIntf = !target.srcIntf.empty();

  // A configured source address stands for the link too, unless a source interface overrides it.
  const Ip6Addr configured = serverLinkAddr.isZero() && !hasSrcIntf ? srcIp : serverLinkAddr;
  if (!serverLinkAddr.isZero()) TRACE(3, "specifying nonzero linkaddr");
  if (!configured.isZero()) checkAddrv6BelongsToIntf(intf, configured, target.vrf);
  const Ip6Addr linkAddr = configured.isZero() ? request.linkAddr : configured;
  // The way to the server from no source in particular, asked only where the source depends on it.
  const auto towards = [&] { return serverVrfSm.getEgressIntf6(serverIp, {}); };

  if (target.vrf != vrf && !hasSrcIntf) {
    const Pelko::IntfId egress = towards();
    REFUSE_IF(egress.empty(), 1,
              "No egress interfaces found for destIp{} in server vrf {}. Dropping packet.",
              serverIp, target.vrf);
    const Ip6Addr source = getEgressIp6(egress, serverIp);
    REFUSE_IF(source.isZero(), 1, " No Ip for egress Intf {}", egress);
    TRACE(5,
          "Cross Vrf: Server {} intfName {} linkAddr {} txSrcIp6Addr {} egress intf {} "
          "server-vrf {} client-vrf {}",
          serverIp, intf, linkAddr, source, egress, target.vrf, vrf);
    return Addressing{.source = source, .linkAddr = linkAddr};
  }

  Ip6Addr source = srcIp.isZero() ? linkAddr : srcIp;
  if (hasSrcIntf) {
    REFUSE_IF(!sourceIntf6Active(target.srcIntf, target.vrf), 1,
              " Not relaying packet for intf {} to server ip {} in vrf {} using source intf {} "
              "because source intf either belongs to different vrf  or doesn't have an active "
              "address",
              intf, serverIp, target.vrf, target.srcIntf);
    source = getIntfIpAddr(target.srcIntf, &Ip6Addr::isGlobalUnicast);
  } else if (srcIp.isZero() && linkAddr.isLinkLocal()) {
    source = getIntfIpAddr(towards(), &Ip6Addr::isGlobalUnicast);
  }
  TRACE(5,
        "Same Vrf: Server {} intfName {} linkAddr {} txSrcIp6Addr {} egress intf {} client-vrf {}",
        serverIp, intf, linkAddr, source, towards(), vrf);
  return Addressing{.source = source, .linkAddr = linkAddr};
}

bool DhcpRelaySmv6::sourceIntf6Active(const Pelko::IntfId& srcIntf,
                                      const L3::VrfName& serverVrf) const {
  const auto status = in_.ip6Status->intf(srcIntf);
  REFUSE_IF(!status, 2, " srcIntf {} ip6IntfStatus not found", srcIntf);
  REFUSE_IF(getIntfIpAddr(srcIntf, &Ip6Addr::isGlobalUnicast).isZero(), 2,
            " srcIntf {} source interface shut or has no active address", srcIntf);
  REFUSE_IF(status->vrf() != serverVrf, 2, " srcIntf belongs to vrf {} different from server vrf{}",
            status->vrf(), serverVrf);
  TRACE(3, " srcIntf {} found.", srcIntf);
  return true;
}

Pelko::Ip6Addr DhcpRelaySmv6::getEgressIp6(const Pelko::IntfId& intf, const Ip6Addr& destIp) const {
  const auto status = in_.ip6Status->intf(intf);
  REFUSE_IF(!status, 2, " No interface Status for the interface {}", intf);
  const Ip6Addr source = status->sourceAddressForDestination(destIp);
  TRACE(5, "Primary ip addr {} for interface {}", source, intf);
  return source;
}

/// Only counts: a configured link address that is not the client interface's own, or that is, and
/// goes to another VRF.
void DhcpRelaySmv6::checkAddrv6BelongsToIntf(const Pelko::IntfId& intf, const Ip6Addr& srcAddr,
                                             const L3::VrfName& serverVrf) {
  CounterStatus& counters = *in_.counterStatus;
  const auto ofIntf = counters.counterIntfStatus(intf);
  const auto status = in_.ip6Status->intf(intf);
  const auto isSrcAddr = [&](const auto& entry) { return entry.first.address == srcAddr; };

  if (!status || std::ranges::none_of(status->addr().items(), isSrcAddr)) {
    TRACE(3, "src addr {} does not belong to incoming interface {}", srcAddr, intf);
    counters.totalRequestsForwardedWithNonSubnetIpInc();
    if (ofIntf) ofIntf->requestsForwardedWithNonSubnetIpInc();
    return;
  }
  TRACE(3, "src addr {} belongs to incoming interface {}", srcAddr, intf);
  if (status->vrf() == serverVrf) return;
  TRACE(3, "src addr {} and server are in different VRF {} ForwardedWithCrossVrfIp count: {}",
        srcAddr, intf, counters.totalRequestsForwardedWithCrossVrfIp());
  counters.totalRequestsForwardedWithCrossVrfIpInc();
  if (ofIntf) ofIntf->requestsForwardedWithCrossVrfIpInc();
}

}  // namespace Ip::Helper::DhcpRelay
