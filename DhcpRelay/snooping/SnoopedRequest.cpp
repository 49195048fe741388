// The DHCPv4 engine's path for a client's request.
#include "DhcpRelay/snooping/ControlSm.h"
#include "platform/dhcp/InfoOpt.h"

namespace Bridging::DhcpSnooping {

void ControlSm::doProcessRequestPacket(const SnoopedFrame& request, const Parser& parser) {
  TRACE_ENTRY(" for IntfId: {}", request.intf);
  if (!parser.isDhcp) {
    TRACE(1, "Packet received on {} is not a Dhcp Request packet, dropping packet", request.intf);
    return drop(Direction::request, ErrorType::dhcpOpErr);
  }
  updateReceivedPktCounter(status(), request.vlan, Direction::request, request.intf);

  if (isSnooped(request.vlan)) {
    if (!markRequest(request, parser)) return;
    recordProfiledHost(request, parser);
  } else {
    const bool locked = ipLockingIpv4VlanEnabled(request.vlan, *in_.ipLockingEnabledVlanStatus);
    TRACE(1, "Packet received on {} has VlanId of {} for which Snooping is not enabled, {}",
          request.intf, request.vlan, locked ? "bridging for IpLocking" : "forwarding to relay");
  }

  // Bridging comes first: the relay takes the frame apart. On a snooped VLAN, a request that the
  // ports refused as too large, as one that its option made too large for them, goes nowhere
  // else: none leaves unmarked. A port that is down or gone is passed over.
  const U64 oversizedBefore = oversizedSends();
  const U64 refusedBefore = refusedSends();
  const bool bridged = maybeBridgeSnoopingPacket(request);
  if (!bridged && oversizedSends() != oversizedBefore && isSnooped(request.vlan)) {
    return dropOversized(request);
  }
  if (maybeRelaySnoopingPacket(request, parser) || sendToVlanIntf(request) || bridged) {
    return countForwarded(request);
  }
  dropUntaken(request, refusedBefore);
}

/// False if the request has been dropped.
bool ControlSm::markRequest(const SnoopedFrame& request, const Parser& parser) {
  // An option that is there is another agent's, whatever it holds: its sub-options may choose the
  // client's subnet, which ours would not keep.
  if (!parser.hasInfoOpt) {
    const bool wanted =
        snoopingConfigured(config()) || engine().dhcpServerVrfStatus->snoopingEnabledV4();
    return !wanted || doAddInfoOptionToPkt(request, parser);
  }
  if (decodeRemoteId(parser.remoteId) == bridgeMac()) {
    TRACE(1,
          "Dhcp Request packet already has RemoteId of same switch circuitId: {}, remoteId: {}, "
          "dropping packet",
          parser.circuitId, parser.remoteId);
    drop(request, ErrorType::infoOptErr);
    return false;
  }
  TRACE(4, "Option-82 info option already added");
  return true;
}

/// False if the request has been dropped. One that cannot take the option is dropped too: it would
/// leave unmarked, and its reply could not find the port.
bool ControlSm::doAddInfoOptionToPkt(const SnoopedFrame& request, const Parser& parser) {
  Pelko::Pkt& pkt = *request.pkt;
  const Fenna::String circuitId =
      circuitIds_->encodeCircuitId(request.intf, request.vlan, in_.sysNetStatus->hostname());
  const Fenna::String remoteId = encodeRemoteId(bridgeMac());
  const DhcpLib::InfoOpt ids{.circuitId = circuitId, .remoteId = remoteId};
  // The request has no option 82: the library puts ours in.
  if (!DhcpLib::preparePacket(pkt, parser.op, ids, parser.dhcpOffset())) {
    TRACE(1,
          "Unable to add Option-82 information in packet, circuitId: {}, remoteId: {}, dropping "
          "packet",
          ids.circuitId, ids.remoteId);
    drop(request, ErrorType::infoOptErr);
    return false;
  }
  if (!Pelko::updateIpUdpHeader(pkt.data().subspan(parser.ipOffset()))) {
    dropOversized(request);
    return false;
  }
  TRACE(4, "Inserted Option-82 information in DHCP packet");
  return true;
}

void ControlSm::recordProfiledHost(const SnoopedFrame& request, const Parser& parser) {
  const auto& profiling = *in_.dot1xProfilingDhcpInput;
  if (!dhcpOptionsProfilingEnabled(request.vlan, profiling)) return;
  if (!profiling.profilingVlan(request.vlan)->macAddr(parser.link.srcMac)) return;
  const DhcpLib::HostDhcpInfo host = parser.hostDhcpInfo(*request.pkt);
  TRACE(4,
        "Found hostname: {}, parameter request list: {}, vendor class id: {} for MAC: {} in VLAN: "
        "{}",
        host.hostname, host.parameterRequestList, host.vendorClassId, host.macAddr, request.vlan);
  in_.hostDhcpInfoTable->vlanHostDhcpInfoIs(request.vlan)->hostDhcpInfoIs(host.macAddr, host);
}

bool ControlSm::maybeBridgeSnoopingPacket(const SnoopedFrame& request) {
  if (!bridges(request.vlan)) {
    if (!isLockedOrProfiled(request.vlan)) return false;
    if (isSnoopedWithRelay(request.vlan)) {
      TRACE(4, "Snooping with relay");
      return false;
    }
  }
  if (!bridgingEligible(request)) return false;
  TRACE(4, "Bridging request packets");
  SnoopedFrame copy = request;  // Each port retags it, which would move the parser's offsets.
  copy.pkt = request.pkt->copy();
  return bridgeSnoopingPacket(copy, request.dstMac);
}

bool ControlSm::maybeRelaySnoopingPacket(const SnoopedFrame& request, const Parser& parser) {
  if (!isRelayed(request.vlan)) return false;
  // Another agent's request goes on as the switch forwards it without snooping: from its sender,
  // and by the switch's own routes and rules. The relay could only send it again from an address
  // of ours, which servers and filters take for a relay's.
  const Pelko::IpAddr giaddr = request.pkt->at<DhcpLib::DhcpHdr>(parser.dhcpOffset())->giaddr;
  if (!giaddr.isZero() && !isOwnAddress(request.vlan, giaddr)) {
    TRACE(4, "Request relayed by the agent at {} is left to the switch's forwarding", giaddr);
    return false;
  }
  const Pelko::IntfId vlanIntf = request.vlan.intfId();
  request.pkt->delSharedHeadData(parser.ipOffset());
  engine().packetQueues->snoopingToRelayQueueEnq({.packet = request.pkt, .intfId = vlanIntf});
  updateForwardedPktCounter(status(), request.vlan, Direction::request, vlanIntf, CountOn::intf);
  return true;
}

}  // namespace Bridging::DhcpSnooping
