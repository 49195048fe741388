/*
 * Takes DHCPv6 frames from two sources, the switch's ports and the relay's reply queue. A client's
 * message is marked first, then offered to the relay, and to the VLAN interface only if no relay
 * serves the VLAN. Server messages of both sources meet in doProcessDhcp6ReplyPacket, which reads
 * the client's port from the Remote-Id option. The parser's offsets describe the packet as it was
 * when parsed, so an option is added or removed at most once, and the IPv6 and UDP headers are
 * refreshed afterwards.
 */
#include "DhcpRelay/snooping/Dhcp6ControlSm.h"

#include "DhcpRelay/common/Refuse.h"
#include "platform/services/Settings.h"

namespace Bridging::DhcpSnooping {
namespace {

// Closes the gap in place. With the option at offset 100, 30 bytes long, in a packet of 200, bytes
// 130 to 199 move to 100 to 169, and the last 30 are cut off. The shift must come before the cut,
// or the end of the message would be lost; the headers come last, as their lengths depend on the
// new size.
void doRemoveRemoteIdOptionFromPkt(Pelko::Pkt& pkt, const DhcpLib::Dhcp6PacketParser& parser) {
  TRACE(4, "doRemoveRemoteIdOptionFromPkt Removing: {} bytes", parser.remoteIdBytes);
  const auto rest = pkt.data().subspan(parser.remoteIdOffset);
  std::shift_left(rest.begin(), rest.end(), std::ptrdiff_t(parser.remoteIdBytes));
  pkt.delSharedTailData(parser.remoteIdBytes);
  Pelko::updateIp6UdpHeader(pkt.data().subspan(parser.ip6Offset()));
  TRACE(4, "Removed Option-37 info in DHCP packet");
}

/// The relay broadcasts when it does not know the client's address; the client's DUID may tell.
void addressToClient(Pelko::EthHdr& eth, const Pelko::EthAddr& client) {
  // A zero or multicast address names no single host, so the frame then stays a broadcast.
  if (eth.dst.isBroadcast() && !client.isZero() && !client.isMulticast()) eth.dst = client;
}

}  // namespace

Dhcp6ControlSm::Dhcp6ControlSm(Inputs inputs)
    : Engine(std::move(inputs.engine), Pelko::AddressFamily::ipv6),
      config_(std::move(inputs.dhcp6SnoopingConfig)) {
  // The queue is drained here and not in Engine's constructor, because a waiting reply ends in the
  // virtual doProcessQueueReplyPacket, which reaches this class only once its base is built. It
  // also reads config_, which is set by now.
  handleRelayToSnoopingPackets();
}

void Dhcp6ControlSm::doRecvOnePacket(const Fenna::Ptr<Pelko::Pkt>& pkt, const Pelko::IntfId& port) {
  Parser parser(engine().bridgingConfig.get(), true);
  if (!parser.doParseDhcp6(*pkt, port)) {
    TRACE(1, "Could not parse DHCP6 message received on {}, dropping packet", port);
    // Without a parse the direction is unknown, so the drop counts as a request's.
    return drop(Direction::request, ErrorType::parseErr);
  }
  // A server message that is neither taken nor trapped whole is left alone and counts nowhere. One
  // that is trapped whole but not taken gets no VLAN below, so admit counts it as a VLAN error.
  const bool taken = parser.isRequest || takes(parser.link, port);
  if (!taken && !trapsWhole(parser.link, port)) return;
  // Cuts off what follows the message, such as Ethernet padding, which would otherwise lie between
  // the message and an option appended to it.
  pkt->truncate(parser.endOffset());

  const Direction direction = parser.isRequest ? Direction::request : Direction::response;
  const VlanIdOrNone vlan = taken ? judgedIn(parser.link, port, parser.isRequest) : std::nullopt;
  if (!admit(direction, port, vlan)) return;

  // admit returns true only for a frame with a VLAN, so vlan holds a value here.
  SnoopedFrame frame{pkt, port, *vlan, direction, parser.link.dstMac};
  // isForRelay compares this address and port with the relay's own.
  frame.dstIp = parser.dstIp6Addr;
  frame.dstPort = pkt->at<Pelko::UdpHdr>(parser.udpOffset())->dstPort;
  if (parser.isRequest) return doProcessDhcp6ClientMessage(frame, parser);
  // A relay's answer is for a relay alone: only the one that serves the VLAN may take it.
  if (parser.msgType == DhcpLib::Dhcp6MsgType::relayRepl && !isRelayed(frame.vlan)) {
    TRACE(1, "Relay-Reply received on {} in VlanId: {}, dropping packet", port, frame.vlan);
    return drop(frame, ErrorType::disabled);
  }
  doProcessDhcp6ReplyPacket(frame, parser);
}

// Counts the frame on its VLAN and on the interface where it arrived. The debug counter is left to
// the callers, which raise it once for a message however many ways it went.
bool Dhcp6ControlSm::sendToVlanIntf(const SnoopedFrame& frame) {
  if (!maybeSendToVlanIntf(frame)) return false;
  updateForwardedPktCounter(status(), frame.vlan, frame.direction, frame.intf);
  return true;
}

// A message on a VLAN that is not snooped skips the marking but still takes the same way out. If
// markRequest returns false, it has already counted the drop.
void Dhcp6ControlSm::doProcessDhcp6ClientMessage(const SnoopedFrame& request,
                                                 const Parser& parser) {
  TRACE_ENTRY(" for IntfId: {}", request.intf);
  updateReceivedPktCounter(status(), request.vlan, Direction::request, request.intf);
  if (!isSnooped(request.vlan)) {
    TRACE(1,
          "Packet received on {} has VlanId of {} for which Snooping is not enabled, forwarding to "
          "relay",
          request.intf, request.vlan);
  } else if (!markRequest(request, parser)) {
    return;
  }
  // The order matters: a message that the relay has taken must not reach the VLAN interface as
  // well.
  if (maybeRelaySnoopingPacket(request, parser) || sendToVlanIntf(request)) {
    return updateForwardedPktDebugCounter(status(), Direction::request);
  }
  // Neither way out uses sendPacket, so no send can have been refused, and the current count makes
  // dropUntaken record the drop as disabled.
  dropUntaken(request, refusedSends());
}

/// False if the message has been dropped.
bool Dhcp6ControlSm::markRequest(const SnoopedFrame& request, const Parser& parser) {
  // Without an option, one is added if the configuration or the switch's own snooping server wants
  // it; otherwise the message passes unmarked. With an option, the message passes only if that
  // server snoops and the option's MAC is another bridge's.
  if (!parser.remoteId) {
    const bool wanted = config_->remoteIdOptionEnabled() || ownServerSnoops();
    return !wanted || doAddRemoteIdOptionToPkt(request, parser);
  }
  if (ownServerSnoops() && parser.remoteId->mac != bridgeMac()) {
    TRACE(3, "Option-37 already added");
    return true;
  }
  TRACE(1, "Dhcp Request packet already has RemoteId {}",
        ownServerSnoops() ? "same as bridge-mac addr" : "");
  drop(request, ErrorType::infoOptErr);
  return false;
}

/// False if the message has been dropped.
bool Dhcp6ControlSm::doAddRemoteIdOptionToPkt(const SnoopedFrame& request, const Parser& parser) {
  // The option holds the bridge's MAC and the text of port, colon and VLAN. isAcceptable checks
  // these parts when a server echoes them.
  Pelko::Pkt& pkt = *request.pkt;
  DhcpLib::appendPortRemoteId(pkt, AgentBase::settings().enterpriseNumber, bridgeMac(),
                              request.intf.stringValue() + ':' + request.vlan.stringValue());
  // Fails when the longer message no longer fits its headers. The packet has been changed by then,
  // so the request must be dropped and not passed on.
  if (!Pelko::updateIp6UdpHeader(pkt.data().subspan(parser.ip6Offset()))) {
    dropOversized(request);
    return false;
  }
  TRACE(4, "Inserted Option-37 information in DHCP6 packet");
  return true;
}

bool Dhcp6ControlSm::maybeRelaySnoopingPacket(const SnoopedFrame& request, const Parser& parser) {
  if (!isRelayed(request.vlan)) return false;
  // The relay is given the VLAN's interface and not the client's port. The length was taken at
  // parsing, so it does not include an option added since.
  engine().packetQueues->snoopingToRelayQueueEnq({.packet = request.pkt,
                                                  .intfId = request.vlan.intfId(),
                                                  .fromSnooping = isSnooped(request.vlan),
                                                  .rcvdDhcpLen = U32(parser.dhcpLen),
                                                  .srcIp6Addr = parser.srcIp6Addr});
  updateForwardedPktCounter(status(), request.vlan, Direction::request, request.intf);
  return true;
}

void Dhcp6ControlSm::doProcessQueueReplyPacket(SnoopedFrame reply) {
  Parser parser;
  // Queued packets come without a port. A failure here raises the debug counter alone, not the
  // VLAN's.
  if (!parser.doParseDhcp6(*reply.pkt, {})) {
    TRACE(1, "Could not parse DHCP6 Server message to be sent on {}, dropping packet", reply.intf);
    return drop(Direction::response, ErrorType::parseErr);
  }
  doProcessDhcp6ReplyPacket(reply, parser);
}

void Dhcp6ControlSm::doProcessDhcp6ReplyPacket(const SnoopedFrame& reply, const Parser& parser) {
  TRACE_ENTRY(" for IntfId: {}, length: {}", reply.intf, reply.pkt->bytes());
  // Needed for the queue, whose packets have not been sorted by direction; doRecvOnePacket passes
  // on no requests.
  if (!parser.isDhcp6 || parser.isRequest) {
    TRACE(1, "Packet to be sent on {} is not a DHCP6 Server message, dropping packet", reply.intf);
    return drop(Direction::response, ErrorType::dhcpOpErr);
  }
  if (!takesServerMessagesOf(reply.vlan)) return dropUnsnooped(reply);
  updateReceivedPktCounter(status(), reply.vlan, Direction::response, reply.intf);
  if (goesToRelayAlone(reply)) {
    // isForRelay counts the drop itself.
    if (!isForRelay(reply)) return;
    if (!sendToVlanIntf(reply)) return dropUntaken(reply, refusedSends());
    return updateForwardedPktDebugCounter(status(), Direction::response);
  }
  if (!isAcceptable(parser.remoteId, reply.vlan)) return drop(reply, ErrorType::infoOptErr);
  // isAcceptable has refused a reply without an option, so remoteId holds a value.
  const Pelko::IntfId& port = parser.remoteId->port;
  if (!isCaptured(port)) return dropForUnknownPort(reply, port);

  // Another switch's option stays in the message for whoever added it.
  if (parser.remoteId->mac == bridgeMac()) {
    doRemoveRemoteIdOptionFromPkt(*reply.pkt, parser);
    addressToClient(*reply.pkt->at<Pelko::EthHdr>(), parser.clientLlAddr);
  }
  // Taken before any send, so that dropUntaken can tell a port's refusal from a reply nobody
  // wanted.
  const U64 refusedBefore = refusedSends();
  // The VLAN interface comes first, as it works on a copy, while sendPacket retags the packet
  // itself. What came from the relay is not offered back to the switch.
  const bool delivered = !reply.fromRelay && sendToVlanIntf(reply);
  if (sendPacket(reply, port)) {
    updateForwardedPktCounter(status(), reply.vlan, Direction::response, port);
  } else if (!delivered) {
    // Reached only if both ways failed: a reply that the VLAN interface took counts as forwarded
    // even when the port refuses it.
    TRACE(3, "didn't forward packet");
    return dropUntaken(reply, refusedBefore);
  }
  updateForwardedPktDebugCounter(status(), Direction::response);
}

/// Another switch's option is taken only for the sake of the switch's own server.
bool Dhcp6ControlSm::isAcceptable(const std::optional<DhcpLib::Dhcp6RemoteId>& remoteId,
                                  VlanId vlan) const {
  REFUSE_IF(!remoteId, 1, "Packet doesn't have a remoteId, dropping packet");
  REFUSE_IF(!ownServerSnoops() && remoteId->entno != AgentBase::settings().enterpriseNumber, 1,
            "RemoteId doesn't match Korvane Enterprise number, dropping packet");
  const bool ownOption = remoteId->mac == bridgeMac();
  REFUSE_IF(!ownOption && !ownServerSnoops(), 1,
            "BridgeMac in Option-37 information in pkt ({}) is not same as this bridge's Mac ({}), "
            "dropping packet",
            remoteId->mac, bridgeMac());
  // An option that names no VLAN is refused, whoever added it.
  if (!remoteId->vlan) return false;
  // Only our own option must name the reply's VLAN: one that says 10 in a reply on VLAN 20 is
  // dropped. Another bridge's VLAN is not compared.
  REFUSE_IF(ownOption && *remoteId->vlan != vlan, 1,
            "VlanId mismatch between remoteId vlan {} and outVlan: {}, dropping packet",
            *remoteId->vlan, vlan);
  return true;
}

}  // namespace Bridging::DhcpSnooping
