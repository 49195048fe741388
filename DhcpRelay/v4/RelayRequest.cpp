// A request on its way to one server. The server answers to giaddr, which is also the packet's
// source; where that is not the client's gateway, option 82 names the client's subnet.
//
//   server              giaddr                     link selection   VSS, server id override
//   in the client's VRF the gateway
//     source interface  its primary address        yes
//     source address    that address
//   in another VRF      as above, or our address   yes              yes
//                       towards the server
#include "DhcpRelay/v4/Forwarding.h"
#include "platform/services/Settings.h"

namespace Ip::Helper::DhcpRelay {
namespace {

/// The primary address of a source interface that can be used in `vrf`.
std::optional<Pelko::IpAddr> sourceIntfAddr(const DhcpRelaySm& sm, const Pelko::IntfId& srcIntf,
                                            const L3::VrfName& vrf) {
  const auto status = sm.in().ipStatus->ipIntfStatus(srcIntf);
  REFUSE_IF(!status, 1, " srcIntf {} ipIntfStatus not found", srcIntf);
  TRACE(5, " ipIntfStatus exists for {}.", srcIntf);
  const Pelko::IpAddr address = status->activeAddrWithMask().address;
  REFUSE_IF(address.isZero(), 1, " srcIntf {} source interface shut or has no active address",
            srcIntf);
  REFUSE_IF(status->vrf() != vrf, 1, " srcIntf belongs to vrf {} different from server vrf",
            status->vrf());
  TRACE(5, " srcIntf {} found. Adding to intfServerIp collection.", srcIntf);
  return address;
}

bool hasSecondary(const IpIntfStatus& status, Pelko::IpAddr address) {
  const auto& secondaries = status.activeSecondaryWithMask().items();
  const auto first = secondaries.lower_bound({address, 0});
  return first != secondaries.end() && first->first.address == address;
}

/// Counts a request that leaves from a configured address which may not lead its reply back.
void checkAddrBelongsToIntf(CounterStatus& counters, const IpIntfStatus& status,
                            const VrfIpSrcIntfSrcIp& target) {
  const Pelko::IntfId& intf = status.intfId();
  const Pelko::IpAddr srcAddr = target.srcIp.v4Addr();
  const auto ofIntf = counters.counterIntfStatus(intf);
  if (srcAddr == status.activeAddrWithMask().address) {
    TRACE(3, " src address {} is incoming interface {}'s primary Ip address.", srcAddr, intf);
  } else if (hasSecondary(status, srcAddr)) {
    TRACE(3, " src address {} belongs to incoming interface {}'s secondary Ip addresses.", srcAddr,
          intf);
  } else {
    TRACE(3,
          " src address {} does not belong to incoming interface {}. ForwardedWithNonSubnetIp "
          "count: {}",
          srcAddr, intf, counters.totalRequestsForwardedWithNonSubnetIp());
    counters.totalRequestsForwardedWithNonSubnetIpInc();
    if (ofIntf) ofIntf->requestsForwardedWithNonSubnetIpInc();
    return;
  }
  if (status.vrf() == target.vrf) return;
  TRACE(3, " src address {} and server are in different VRF {}ForwardedWithCrossVrfIp count:{}",
        srcAddr, intf, counters.totalRequestsForwardedWithCrossVrfIp());
  counters.totalRequestsForwardedWithCrossVrfIpInc();
  if (ofIntf) ofIntf->requestsForwardedWithCrossVrfIpInc();
}

Pelko::IpAddr getEgressIp(const DhcpRelaySm& sm, const Pelko::IntfId& intf) {
  const auto status = sm.in().ipStatus->ipIntfStatus(intf);
  REFUSE_IF(!status, 1, " No interface Status for the interface {}", intf);
  TRACE(5, "Primary ip addr {} for interface {}", status->activeAddrWithMask().address, intf);
  return status->activeAddrWithMask().address;
}

std::optional<Pelko::IpAddr> getGiaddr(const DhcpRelaySm& sm, const ClientRequest& request,
                                       const VrfIpSrcIntfSrcIp& target, const DhcpVrfSm& serverVrf,
                                       bool crossVrf) {
  if (!target.srcIntf.empty()) {
    REFUSE_IF(!sm.infoOptOn(), 1,
              " Not relaying packet for  intf {} to server ip {} in vrf {} using source intf {} "
              "because  information option is not set in the config",
              request.arrival.intf, target.ip, target.vrf, target.srcIntf);
  } else if (!target.srcIp.isZero()) {
    checkAddrBelongsToIntf(sm.counters(), request.ipIntfStatus, target);
  }
  const auto giaddr = giaddrFor(sm, target, crossVrf, request.gateway.address, serverVrf);
  if (giaddr && (!target.srcIntf.empty() || !target.srcIp.isZero())) {
    TRACE(3, "giaddr is updated to {}", *giaddr);
  }
  return giaddr;
}

/// Option 82 as this target gets it. Its texts are read before the send, which may read the
/// kernel's notices.
DhcpLib::InfoOpt infoOptFor(const DhcpRelaySm& sm, const ClientRequest& request,
                            const VrfIpSrcIntfSrcIp& target, bool crossVrf) {
  const bool linkSelection = crossVrf || !target.srcIntf.empty();
  const bool vendorSpecific = sm.config().vendorSpecificSubOptOn();
  const bool tunnelled = vendorSpecific && sm.in().dhcpRelayStatus->tunnelReply();
  return {
      .circuitId = request.circuitId,
      .remoteId = request.remoteId(),
      .linkSelection = linkSelection ? request.gateway.subnet().address : Pelko::IpAddr(),
      .vendorIntfName = vendorSpecific ? std::string_view(request.arrival.intf.stringValue()) : "",
      .tunnelEndpoint = tunnelled ? request.arrival.srcVtepIp : Pelko::IpGenAddr(),
      // Across VRFs the client cannot reach the server, so it must send its renewals to us.
      .serverIdOverride = crossVrf ? request.gateway.address : Pelko::IpAddr(),
      .vssVrfName = crossVrf ? std::string_view(request.ipIntfStatus.vrf().stringValue()) : "",
      .vssControl = crossVrf && !sm.config().vssControlDisable(),
      .enterpriseNumber = vendorSpecific ? AgentBase::settings().enterpriseNumber : 0,
  };
}

bool setOptions(const DhcpRelaySm& sm, const ClientRequest& request,
                const VrfIpSrcIntfSrcIp& target, bool crossVrf, Pelko::Pkt& pkt) {
  // That of the arrival's bytes, which this packet still has, and then of this packet's.
  DhcpLib::OptionsLayout layout = request.arrival.options.layout;
  const bool prepared =
      !sm.infoOptOn() || DhcpLib::preparePacket(pkt, BootpOption::bootRequest,
                                                infoOptFor(sm, request, target, crossVrf), layout);
  REFUSE_IF(!prepared, 1,
            " Unable to set link selection suboption  for the  DHCP request packets received "
            "on{}. Dropping it.",
            request.arrival.intf);
  const bool overrideServerId = crossVrf && !sm.config().crossVrfServerIdPreserve();
  REFUSE_IF(overrideServerId && !DhcpLib::setServerId(pkt.data(), layout, target.ip.v4Addr()), 1,
            "Could not override server identifier option. Dropping pkt.");
  return true;
}

}  // namespace

std::optional<Pelko::IpAddr> giaddrFor(const DhcpRelaySm& sm, const VrfIpSrcIntfSrcIp& target,
                                       bool crossVrf, Pelko::IpAddr gateway,
                                       const DhcpVrfSm& serverVrf) {
  if (!target.srcIntf.empty()) {
    const auto address = sourceIntfAddr(sm, target.srcIntf, target.vrf);
    REFUSE_IF(!address, 1,
              " No giaddr for server ip {} in vrf {} by source intf {}: it either belongs to a "
              "different vrf or doesn't have an active address",
              target.ip, target.vrf, target.srcIntf);
    return address;
  }
  if (!target.srcIp.isZero()) return target.srcIp.v4Addr();
  if (!crossVrf) return gateway;

  // Our address towards the server, as the kernel would choose one.
  const Pelko::IntfId egress = serverVrf.getEgressIntf(target.ip.v4Addr(), {});
  REFUSE_IF(egress.empty(), 1,
            "No egress interfaces found for destIp{} in server vrf {}. Dropping packet.", target.ip,
            target.vrf);
  const Pelko::IpAddr address = getEgressIp(sm, egress);
  REFUSE_IF(address.isZero(), 1, " Unable to get egress intf ip for server at{}. Dropping packet.",
            target.ip);
  return address;
}

bool relayRequest(const DhcpRelaySm& sm, const ClientRequest& request,
                  const VrfIpSrcIntfSrcIp& target, const DhcpVrfSm& serverVrf, bool crossVrf,
                  Packet packet) {
  const auto giaddr = getGiaddr(sm, request, target, serverVrf, crossVrf);
  if (!giaddr) return false;
  // The send's own question: rules and routes may choose by its source and ports.
  const Pelko::IntfId egress = serverVrf.getEgressIntf(target.ip.v4Addr(), *giaddr);
  const auto pkt = packet == Packet::own ? request.arrival.pkt : request.arrival.pkt->copy();
  if (request.dhcp && !setOptions(sm, request, target, crossVrf, *pkt)) return false;

  auto& hdr = *pkt->at<DhcpLib::DhcpHdr>();
  hdr.giaddr = *giaddr;
  ++hdr.hops;
  TRACE(3, " relaying DHCP request packet to vrfSm udpPam ip:{} vrf:{} giaddr: {}", target.ip,
        target.vrf, *giaddr);
  // Counted first: a refusal by the kernel counts it as dropped instead.
  pktForwarded(sm.counters(), BootpOption::bootRequest, egress);
  serverVrf.udpPam().txPktIs(*pkt, {.src = *giaddr,
                                    .dst = target.ip,
                                    .port = DhcpLib::kBootpServerPort,
                                    .tag = kServerRequestTag});
  TRACE(5, " relaying DHCP request packet to {}{}", target.ip, pkt->data());
  return true;
}

}  // namespace Ip::Helper::DhcpRelay
