// The DHCPv4 engine's path for a server's reply, from the relay or captured on a port.
#include "DhcpRelay/snooping/ControlSm.h"
#include "platform/dhcp/InfoOpt.h"

namespace Bridging::DhcpSnooping {
namespace {

void doRemoveInfoOptionFromPkt(Pelko::Pkt& pkt, const DhcpLib::PacketParser& parser) {
  if (!DhcpLib::preparePacket(pkt, parser.op, {}, parser.dhcpOffset())) {
    TRACE(1, "Unable to remove Option-82 information in packet");
    return;
  }
  Pelko::updateIpUdpHeader(pkt.data().subspan(parser.ipOffset()));
  TRACE(4, "Removed Option-82 information in DHCP packet");
}

}  // namespace

void ControlSm::doProcessQueueReplyPacket(SnoopedFrame reply) {
  Parser parser;
  if (!parser.doParse(*reply.pkt, {})) {
    TRACE(1, "Could not parse Dhcp Reply packet to be sent on {}, dropping packet", reply.intf);
    return drop(Direction::response, ErrorType::parseErr);
  }
  reply.dstMac = parser.link.dstMac;
  doProcessReplyPacket(reply, parser);
}

void ControlSm::doProcessReplyPacket(const SnoopedFrame& reply, const Parser& parser) {
  TRACE_ENTRY(" for IntfId: {}", reply.intf);
  if (!parser.isDhcp || parser.op != DhcpLib::BootpOption::bootReply) {
    TRACE(1, "Packet to be sent on {} is not a Dhcp Reply packet, dropping packet", reply.intf);
    return drop(Direction::response, ErrorType::dhcpOpErr);
  }
  if (!takesServerMessagesOf(reply.vlan) &&
      !ipLockingIpv4VlanEnabled(reply.vlan, *in_.ipLockingEnabledVlanStatus)) {
    return dropUnsnooped(reply);
  }
  updateReceivedPktCounter(status(), reply.vlan, Direction::response, reply.intf);
  if (goesToRelayAlone(reply)) {
    if (!isForRelay(reply)) return;
    if (sendToVlanIntf(reply)) return countForwarded(reply);
    return dropUntaken(reply, refusedSends());
  }

  // The switch's own requests are not marked, so neither are the replies to them. One with an
  // option that is not ours is another agent's, as its request was.
  if (!parser.hasInfoOpt && !isOwnMac(parser.chaddr, reply.vlan) &&
      requiresInfoOption(reply.vlan)) {
    TRACE(1, "No CircuitId or RemoteId is present in Dhcp Reply packet.");
    return drop(reply, ErrorType::infoOptErr);
  }
  const auto markedBy = parser.remoteId.empty() ? std::nullopt : decodeRemoteId(parser.remoteId);
  if (markedBy == bridgeMac()) return returnToClient(reply, parser);
  passOn(reply, markedBy.value_or(Pelko::EthAddr::broadcast()));
}

bool ControlSm::requiresInfoOption(VlanId vlan) const {
  return dhcpServerFlexibleMatchingEnabled<IPv4>(vlan, status(), *engine().dhcpRelayShadowConfig,
                                                 *engine().vlanIntfStatusDir) ||
         bridges(vlan) || isSnoopedWithRelay(vlan);
}

void ControlSm::returnToClient(const SnoopedFrame& reply, const Parser& parser) {
  const auto decoded = circuitIds_->decodeCircuitId(parser.circuitId);
  if (!decoded) {
    TRACE(1,
          "No recognizable CircuitId and/or RemoteId in Dhcp Reply packet, CircuitId: {}, "
          "RemoteId: {}, dropping packet",
          parser.circuitId, parser.remoteId);
    return drop(reply, ErrorType::infoOptErr);
  }
  const auto& [port, hostName] = *decoded;
  if (!hostName.empty() && hostName != in_.sysNetStatus->hostname()) {
    TRACE(1,
          "Circuit ID hostname in Option-82 information in pkt ({}) is not same as switch hostname "
          "({}), dropping packet",
          hostName, in_.sysNetStatus->hostname());
    return drop(reply, ErrorType::infoOptErr);
  }
  if (!isCaptured(port)) return dropForUnknownPort(reply, port);

  doRemoveInfoOptionFromPkt(*reply.pkt, parser);
  const U64 refusedBefore = refusedSends();
  const bool delivered = !reply.fromRelay && sendToVlanIntf(reply);
  const bool sent = bridgingEligible(reply) && sendOnPort(reply, port);
  if (delivered || sent) {
    countForwarded(reply);
  } else {
    dropUntaken(reply, refusedBefore);
  }
}

/// For a reply that is not this switch's to check; it keeps its option. Flooded, it counts once.
void ControlSm::passOn(const SnoopedFrame& reply, const Pelko::EthAddr& targetMac) {
  const U64 refusedBefore = refusedSends();
  const bool delivered = !reply.fromRelay && sendToVlanIntf(reply);
  const bool bridged = bridgingEligible(reply) && bridgeSnoopingPacket(reply, targetMac);
  if (delivered || bridged) {
    countForwarded(reply);
  } else {
    dropUntaken(reply, refusedBefore);
  }
}

}  // namespace Bridging::DhcpSnooping
