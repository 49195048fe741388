/*
 * Takes in captured DHCPv4 frames, sorts them into requests and replies, and hands those that are
 * admitted to the matching handler. The remaining methods answer what a VLAN is used for, and
 * forward a frame within its VLAN: to the one port where the target was learnt, or else to the
 * other member ports. Interface counters rise only after a send has succeeded.
 */
#include "DhcpRelay/snooping/ControlSm.h"

namespace Bridging::DhcpSnooping {

using DhcpLib::BootpOption;

// The base is initialised before in_, so inputs.engine is read before inputs is moved from.
ControlSm::ControlSm(Inputs inputs)
    : Engine(inputs.engine, Pelko::AddressFamily::ipv4), in_(std::move(inputs)) {
  circuitIds_.emplace(in_.dhcpSnoopingConfig);
  handleRelayToSnoopingPackets();
}

void ControlSm::doRecvOnePacket(const Fenna::Ptr<Pelko::Pkt>& pkt, const Pelko::IntfId& port) {
  Parser parser(engine().bridgingConfig.get(), true);
  if (!parser.doParse(*pkt, port)) {
    TRACE(1, "Could not parse Dhcp Request/Reply packet received on {}, dropping packet", port);
    // Without a parsed message the direction is unknown, so the drop is counted as a request.
    return drop(Direction::request, ErrorType::parseErr);
  }
  pkt->truncate(parser.endOffset());

  const bool isRequest = parser.op == BootpOption::bootRequest;
  const bool taken = isRequest || (parser.op == BootpOption::bootReply && takes(parser.link, port));
  // A message that is neither request nor reply is not taken, nor is a reply that takes()
  // declines. Such a frame goes on only where trapsWhole holds, and then reaches admit without a
  // VLAN.
  if (!taken && !trapsWhole(parser.link, port)) return;
  const Direction direction = isRequest ? Direction::request : Direction::response;
  const VlanIdOrNone vlan = taken ? judgedIn(parser.link, port, isRequest) : std::nullopt;
  if (!admit(direction, port, vlan)) return;

  // Dereferencing vlan relies on admit having returned false for a frame without one.
  SnoopedFrame frame{pkt, port, *vlan, direction, parser.link.dstMac};
  frame.dstIp = pkt->at<Pelko::IpHdr>(parser.ipOffset())->dst;
  frame.dstPort = pkt->at<Pelko::UdpHdr>(parser.udpOffset())->dstPort;
  isRequest ? doProcessRequestPacket(frame, parser) : doProcessReplyPacket(frame, parser);
}

bool ControlSm::isLockedOrProfiled(VlanId vlan) const {
  return ipLockingIpv4VlanEnabled(vlan, *in_.ipLockingEnabledVlanStatus) ||
         dhcpOptionsProfilingEnabled(vlan, *in_.dot1xProfilingDhcpInput);
}

bool ControlSm::isSnoopedWithRelay(VlanId vlan) const {
  return dhcpSnoopingWithRelayEnabled(vlan, config(), *engine().dhcpRelayShadowConfig,
                                      *engine().vlanIntfStatusDir);
}

bool ControlSm::bridges(VlanId vlan) const { return bridgesVlan(vlan, config(), status()); }

bool ControlSm::bridgingEligible(const SnoopedFrame& frame) const {
  TRACE(3, "Dst Mac: {} BdstMac {}", frame.dstMac, bridgeMac());
  if (!isOwnMac(frame.dstMac, frame.vlan)) return true;
  // A frame to our own MAC address is kept from bridging only if the VLAN has an interface that
  // could receive it.
  if (!engine().vlanIntfStatusDir->intfStatusHas(frame.vlan.intfId())) return true;
  TRACE(3, "Not bridging packet as the packet is destined for the switch");
  return false;
}

Pelko::IntfId ControlSm::fdbLookup(const Pelko::EthAddr& mac, VlanId vlan) const {
  TRACE(4, " Looking up for dst mac: {} in vlan: {}", mac, vlan);
  Pelko::IntfId port = in_.bridgingStatus->fdbStatus({vlan, mac});
  if (!port.empty()) {
    TRACE(4, " Found in status for dst mac: {} in vlan: {} with nextHop intf: {}", mac, vlan, port);
  }
  return port;
}

bool ControlSm::bridgeSnoopingPacket(const SnoopedFrame& frame, const Pelko::EthAddr& targetMac) {
  const auto learnt = targetMac.isBroadcast() ? Pelko::IntfId() : fdbLookup(targetMac, frame.vlan);
  // A target learnt on the arrival port is not sent back there; the frame is flooded like one with
  // an unknown target. With members Ethernet1, 2 and 3 and arrival on Ethernet1, a target learnt
  // on Ethernet2 gives one copy, an unknown one gives copies on 2 and 3.
  if (!learnt.empty() && learnt != frame.intf) return sendOnPort(frame, learnt);

  const auto members = engine().vlanStatusDir->vlanStatus(frame.vlan);
  if (!members) return false;
  bool sent = false;
  for (const auto& [port, isMember] : members->vlanPortStatus()) {
    // The |= calls sendOnPort for each member, where a short-circuiting || would stop at the first
    // success. One copy sent is enough for a true result.
    if (isMember && port != frame.intf) sent |= sendOnPort(frame, port);
  }
  return sent;
}

bool ControlSm::sendOnPort(const SnoopedFrame& frame, const Pelko::IntfId& port) {
  if (!sendPacket(frame, port)) return false;
  updateForwardedPktCounter(status(), frame.vlan, frame.direction, port, CountOn::intf);
  return true;
}

bool ControlSm::sendToVlanIntf(const SnoopedFrame& frame) {
  if (!maybeSendToVlanIntf(frame)) return false;
  TRACE(4, "Packet sent to vlanIntf");
  updateForwardedPktCounter(status(), frame.vlan, frame.direction, frame.vlan.intfId(),
                            CountOn::intf);
  return true;
}

// Counts the frame, not its copies: flooding to two ports raises two port counters in sendOnPort,
// while a call here adds one for the VLAN.
void ControlSm::countForwarded(const SnoopedFrame& frame) {
  updateForwardedPktDebugCounter(status(), frame.direction);
  updateForwardedPktCounter(status(), frame.vlan, frame.direction, {}, CountOn::vlan);
}

}  // namespace Bridging::DhcpSnooping
