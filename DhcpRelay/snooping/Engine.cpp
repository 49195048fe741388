/*
 * Holds what the engines of both families share: receiving from ports, taking replies from the
 * relay's queue, deciding a frame's VLAN, sending, and counting drops. A frame from a port passes
 * handlePamReadable to the family's doRecvOnePacket, and a queued reply passes takeQueuedReply to
 * doProcessQueueReplyPacket. admit stands before the processing of a queued reply and turns away
 * what has no VLAN. Sends return false instead of throwing, and refusedSends_ grows with each
 * frame a port's module refuses, so that a caller can compare the count before and after and let
 * dropUntaken choose the reason.
 */
#include "DhcpRelay/snooping/Engine.h"

#include <cstring>

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/common/Refuse.h"
#include "DhcpRelay/snooping/PamManager.h"
#include "platform/dhcp/MessageTypes.h"
#include "platform/runtime/Log.h"

namespace Bridging::DhcpSnooping {

using Ip::Helper::DhcpRelay::DhcpPacketQueues;

// Subscribes first, then runs the handler for the ports that are already there. Replies already
// queued must wait for handleRelayToSnoopingPackets, since taking one calls a virtual method of
// the derived class.
Engine::Engine(EngineInputs inputs, Pelko::AddressFamily family)
    : in_(std::move(inputs)), isV4_(family == Pelko::AddressFamily::ipv4) {
  on(in_.packetQueues, &DhcpPacketQueues::relayToSnoopingQueueAttr,
     &Engine::handleRelayToSnoopingPacket);
  on(in_.ethDevPamCollection, &Interface::EthDevPamCollection::ethDevPamAttr,
     &Engine::handleDevicePam);
  for (const Pelko::IntfId& port : in_.ethDevPamCollection->ethDevPam().keys()) {
    handleDevicePam(port);
  }
}

void Engine::handleDevicePam(const Pelko::IntfId& port) {
  TRACE_ENTRY(" for {}", port);
  // The old entry goes first, whether the port's module is new, replaced or gone. Without a module
  // the port stays out of allPacketSm_, and sendPacket then returns false for it.
  allPacketSm_.erase(port);
  const auto pam = in_.ethDevPamCollection->ethDevPam(port);
  if (!pam) return;
  PacketSm& receiver = allPacketSm_[port];
  receiver.pam = pam;
  pam->sendsAtOnceIs(true);  // What a port refuses is counted.
  // The callback refers to the module without owning it; the receiver keeps the module beside the
  // subscription.
  on(receiver.readable, pam, &Pelko::Pam::readableCountAttr,
     [this, &module = *pam, port] { handlePamReadable(module, port); });
}

void Engine::handlePamReadable(Pelko::EthDevPam& pam, const Pelko::IntfId& port) {
  // Reads one packet for each notification; a notification without a packet is harmless.
  const auto pkt = pam.rxPkt();
  if (!pkt) {
    TRACE(4, "Pam set, but no packet");
    return;
  }
  TRACE(4, "Received a packet on intf: {}, length: {}", port, pkt->bytes());
  if (isOtherFamilys(pkt->data(), port)) {
    TRACE(4, "Packet received on {} has more than {} tags, and the other family counts it", port,
          kMostTrappedTags);
    return;
  }
  doRecvOnePacket(pkt, port);
}

// Decides who handles a frame with more tags than the traps can look through, which may reach both
// engines. The IPv4 engine leaves IPv6 frames to the other, and the IPv6 engine leaves all the
// rest, but only if the other family traps something on this port. Otherwise this engine keeps the
// frame, so that it is still counted.
bool Engine::isOtherFamilys(Fenna::ByteView frame, const Pelko::IntfId& port) const {
  constexpr std::size_t kTypeAt = 12;
  constexpr std::size_t kTagBytes = 4;
  std::size_t tags = 0;
  U16 type = 0;
  for (std::size_t at = kTypeAt; at + 2 <= frame.size(); at += kTagBytes) {
    // The type follows the two MAC addresses, and each tag moves it on by 4 bytes: with two tags
    // the real type is at 20. Clearing it after a tag keeps a frame that ends there from passing
    // off a tag's type as its own.
    type = U16(frame[at] << 8 | frame[at + 1]);
    if (!Pelko::isVlanTagType(type)) break;
    type = 0;
    ++tags;
  }
  if (tags <= kMostTrappedTags) return false;
  return (type == Pelko::kEthTypeIp6) == isV4_ &&
         in_.otherTrapStatus->port(port) != Trapped::nothing;
}

// For the derived constructor: takes what was queued before the subscription.
void Engine::handleRelayToSnoopingPackets() {
  while (in_.packetQueues->relayToSnoopingQueueFront()) takeQueuedReply();
}

void Engine::handleRelayToSnoopingPacket(U32 key) {
  // An earlier call may have emptied the queue already. The key only shows that its record still
  // waits; takeQueuedReply then takes the next in line.
  if (!in_.packetQueues->relayToSnoopingQueueHas(key)) {
    TRACE(4, "Packet was dequeued from RelaytoSnooping queue, ignoring notification");
    return;
  }
  TRACE(4, "Packet was enqueued to RelaytoSnooping queue");
  TRACE(4, "Processing packet received from Relay");
  takeQueuedReply();
}

void Engine::takeQueuedReply() {
  const auto record = in_.packetQueues->relayToSnoopingQueueDeq();
  // The relay names the VLAN's interface, from which the VLAN is read back; any other interface
  // gives none, and admit drops the reply.
  const VlanIdOrNone vlan = VlanId::ofIntf(record.intfId);
  if (!admit(Direction::response, record.intfId, vlan)) return;
  doProcessQueueReplyPacket({.pkt = record.packet,
                             .intf = record.intfId,
                             .vlan = *vlan,
                             .direction = Direction::response,
                             .fromRelay = true});
}

VlanIdOrNone Engine::vlanOf(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const {
  // The switch's own stack speaks in every VLAN.
  const bool carried =
      link.vlanId && (port == kCpuIntf || in_.vlanStatusDir->isMember(*link.vlanId, port));
  return carried ? link.vlanId : std::nullopt;
}

// A tag decides by itself. An untagged frame travels in the VLAN of the kernel bridge that its
// port belongs to, and the parser's VLAN counts only if the port has no bridge.
VlanIdOrNone Engine::travelsIn(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const {
  if (link.tag != 0) return VlanId::of(link.tag);
  const U32 bridge = in_.kniRoot->interfaceByDeviceName(port.stringValue()).master;
  if (bridge == 0) return link.vlanId;
  return VlanId::ofIntf(in_.kniRoot->interface(bridge).deviceName);
}

// A tagged frame needs a port that is a member of its VLAN; an untagged one follows the port's
// bridge.
VlanIdOrNone Engine::serverVlanOf(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const {
  return link.tag != 0 ? vlanOf(link, port) : travelsIn(link, port);
}

// Says whether a server's message is this engine's to handle: either its VLAN is trapped for
// server messages, or its port traps all messages.
bool Engine::takes(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const {
  const TrapStatus& trap = *in_.trapStatus;
  const VlanIdOrNone vlan = travelsIn(link, port);
  if (vlan && trap.serverVlanHas(*vlan)) return true;
  // Nothing traps what the switch's own stack sends: that is taken wherever every port's is.
  return port == kCpuIntf ? trap.allServerMessages() : trap.port(port) == Trapped::allMessages;
}

// Refuses a second tag, or a tag whose VLAN the port does not carry. A tag of 0 names no VLAN and
// passes.
bool Engine::refusesTags(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const {
  return link.stacked || (link.tag != 0 && !vlanOf(link, port));
}

bool Engine::trapsWhole(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const {
  return link.tagType == Pelko::kEthTypeQinQ || refusesTags(link, port);
}

// No VLAN means that the frame is refused; admit turns that into a counted VLAN error.
VlanIdOrNone Engine::judgedIn(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port,
                              bool isRequest) const {
  if (refusesTags(link, port)) {
    TRACE(1, "Packet received on {} has {}, dropping packet", port,
          link.stacked ? "more than one tag" : fmt::format("the tag of VlanId {}", link.tag));
    return std::nullopt;
  }
  return isRequest ? vlanOf(link, port) : serverVlanOf(link, port);
}

// Counts the frame as received before it judges it, so that a frame dropped here also shows among
// the received. Callers may read the VLAN only after true.
bool Engine::admit(Direction direction, const Pelko::IntfId& intf, VlanIdOrNone vlan) {
  updateReceivedPktDebugCounter(status(), direction);
  if (vlan) return true;
  TRACE(1, "Packet received on {} has VlanId of 0, dropping packet", intf);
  drop(direction, ErrorType::vlanIdErr);
  return false;
}

// Both are needed: with the VLAN's interface down, the frame is treated as if no relay were
// configured.
bool Engine::isRelayed(VlanId vlan) const {
  if (isDhcpRelayConfiguredOnSvi(isV4_, vlan, *in_.dhcpRelayShadowConfig) &&
      isVlanIntfUp(vlan, *in_.vlanIntfStatusDir)) {
    return true;
  }
  TRACE(4, "No DHCP relay configs, for vlan {}, returning", vlan);
  return false;
}

// The switch answers to three addresses in a VLAN: the bridge's, that of the VLAN's kernel device,
// and the virtual router's.
bool Engine::isOwnMac(const Pelko::EthAddr& mac, VlanId vlan) const {
  if (mac == bridgeMac()) return true;
  const Pelko::IntfId intf = vlan.intfId();
  const auto device = in_.kniRoot->interfaceByDeviceName(intf.stringValue());
  if (device && mac == device.addr) return true;
  return mac ==
         Ip::Helper::DhcpRelay::virtualRouterMacOf(intf, *in_.ipStatus, *in_.fhrpVrMacStatus);
}

// Sends on one port and returns false if the port has no module, no configuration, no membership
// in the VLAN, or refuses the frame. Only the last raises refusedSends_. The caller counts a
// success.
bool Engine::sendPacket(const SnoopedFrame& frame, const Pelko::IntfId& port) {
  const auto receiver = allPacketSm_.find(port);
  if (receiver == allPacketSm_.end()) return false;
  const auto config = in_.bridgingConfig->switchIntfConfig(port);
  REFUSE_IF(!config, 1,
            "Missing switchIntfConfig for {}, cannot find Native VlanId, dropping packet", port);
  // The port may come out of a forged option, and the frame would leave it in another VLAN.
  REFUSE_IF(!in_.vlanStatusDir->isMember(frame.vlan, port), 1,
            "{} is not a member of VlanId: {}, dropping packet", port, frame.vlan);

  // Membership was checked with the VLAN inside the switch; from here on only the VLAN on the wire
  // matters.
  VlanId vlan = frame.vlan;
  if (const VlanId* translated = config->egressVlanXlate().find(vlan)) {
    TRACE(4, "Egress VLAN translated from {} to {} on Intf: {}", vlan, *translated, port);
    vlan = *translated;
  }
  // The native VLAN is compared after translation. On a trunk with native VLAN 20, a frame of VLAN
  // 10 translated to 20 leaves untagged; without the translation it leaves with tag 10. Ports in
  // other modes send untagged.
  const bool tagged =
      config->switchportMode() == SwitchportMode::trunk && vlan != config->nativeVlan();
  // Changes the caller's packet, so a frame sent to several ports is retagged for each.
  Pelko::fixupPktVlanTag(*frame.pkt, tagged ? std::optional(vlan.value()) : std::nullopt);
  Pelko::EthDevPam& pam = *receiver->second.pam;
  if (!pam.txPktIs(*frame.pkt)) return refused(frame, port, pam.txError());
  TRACE(4, "Sent {} packet on Intf: {} for VlanId: {}", tagged ? "tagged" : "untagged", port, vlan);
  return true;
}

// The module has logged the kernel's reason. The port counts what it refused; the message, which
// may have gone to several ports, is counted by its path.
bool Engine::refused(const SnoopedFrame& frame, const Pelko::IntfId& port, int error) {
  // Callers notice a refusal by this count, as false alone does not tell it from a port that was
  // never tried.
  ++refusedSends_;
  if (error == EMSGSIZE) ++oversizedSends_;
  const bool isReply = frame.direction == Direction::response;
  const auto device = in_.kniRoot->interfaceByDeviceName(port.stringValue());
  TRACE(1, "Could not send a {}-byte packet on {} for VlanId: {}, dropping packet",
        frame.pkt->bytes(), port, frame.vlan);
  Vek::logWarning("{}: the kernel refused a {} of {} bytes for VLAN {} (MTU {}): {}", port,
                  isReply ? "reply" : "request", frame.pkt->bytes(), frame.vlan, device.mtu,
                  std::strerror(error));
  updateDroppedPktCounter(status(), frame.vlan, frame.direction, port, CountOn::intf);
  return false;
}

// refusedBefore is the value of refusedSends() from before the sends. If it has grown since, a
// port refused the frame: with 5 before and 6 now, the drop is a parseErr, otherwise it is
// disabled.
void Engine::dropUntaken(const SnoopedFrame& frame, U64 refusedBefore) {
  if (refusedSends_ != refusedBefore) {
    drop(frame.direction, ErrorType::parseErr);
    // The VLAN alone, because refused has already counted the drop on the port.
    updateDroppedPktCounter(status(), frame.vlan, frame.direction, {}, CountOn::vlan);
  } else {
    TRACE(1, "Packet received on {} in VlanId: {} is taken by nothing, dropping packet", frame.intf,
          frame.vlan);
    drop(frame, ErrorType::disabled);
  }
  // The relay counted it as forwarded under the VLAN's interface, the frame's.
  if (frame.fromRelay) Ip::Helper::DhcpRelay::sendRefused(*in_.relayCounters, true, frame.intf);
}

// Hands a copy to the switch's own stack through the CPU device. False means that the frame does
// not suit the interface or that the send failed; nothing is counted here, so the caller must do
// it.
bool Engine::maybeSendToVlanIntf(const SnoopedFrame& frame) {
  const auto cpu = in_.kniRoot->interfaceByDeviceName(kCpuDevice);
  REFUSE_IF(!cpu, 4, "No cpu interface present");
  REFUSE_IF(
      !suitsVlanIntf(frame.dstMac, frame.vlan) || !isVlanIntfUp(frame.vlan, *in_.vlanIntfStatusDir),
      4, " not eligible for sending to vlanIntf for vlanId: {}", frame.vlan);
  // The tag tells the stack which VLAN the frame belongs to. It goes on a copy, since the caller
  // may still send the original on a port.
  const auto copy = frame.pkt->copy();
  Pelko::fixupPktVlanTag(*copy, frame.vlan.value());
  REFUSE_IF(!openRawTxPam() || !rawTxPam_->txPktIs(*copy, cpu.ifIndex), 4,
            " sendPkt to dev cpu failed");
  TRACE(4, " sendPkt to vlanIntf for vlan: {} successful", frame.vlan);
  return true;
}

// MAC, port and address must all be the relay's. On false the reply has already been dropped and
// counted, so the caller just returns.
bool Engine::isForRelay(const SnoopedFrame& reply) {
  const Pelko::Port relayPort = isV4_ ? DhcpLib::kBootpServerPort : DhcpLib::kDhcp6ServerPort;
  if (isOwnMac(reply.dstMac, reply.vlan) && reply.dstPort == relayPort &&
      isOwnAddress(reply.vlan, reply.dstIp)) {
    return true;
  }
  TRACE(1,
        "Server message received on {} in VlanId: {}, which the relay serves, is not for the "
        "relay ({} port {}), dropping packet",
        reply.intf, reply.vlan, reply.dstIp, reply.dstPort);
  drop(reply, ErrorType::disabled);
  return false;
}

bool Engine::isOwnAddress(VlanId vlan, const Pelko::IpGenAddr& address) const {
  const Pelko::IntfId intf = vlan.intfId();
  // The address is looked up in the VRF of the VLAN's interface, as another VRF may use the same
  // one. Without a status the VRF name is a default-constructed one.
  const auto vrfOf = [](const auto& status) { return status ? status->vrf() : L3::VrfName(); };
  const L3::VrfName vrf =
      address.isV4() ? vrfOf(in_.ipStatus->ipIntfStatus(intf)) : vrfOf(in_.ip6Status->intf(intf));
  return in_.ownAddresses->has(vrf, address);
}

// Besides the switch's own addresses, IPv4 takes broadcasts and IPv6 takes multicasts: a client's
// message to ff02::1:2 goes to 33:33:00:01:00:02, which matches the first two bytes.
bool Engine::suitsVlanIntf(const Pelko::EthAddr& dstMac, VlanId vlan) const {
  const bool ip6Multicast = dstMac.bytes[0] == 0x33 && dstMac.bytes[1] == 0x33;  // RFC 2464
  return (isV4_ ? dstMac.isBroadcast() : ip6Multicast) || isOwnMac(dstMac, vlan);
}

// Opens the socket at the first need and keeps it. A failure is logged and leaves the pointer
// empty, so the next frame tries again.
bool Engine::openRawTxPam() {
  if (rawTxPam_) return true;
  try {
    rawTxPam_ = Fenna::make<Pelko::RawTxPam>("RawTxPam", Pelko::NamespaceName::defaultNamespace());
    rawTxPam_->sendsAtOnceIs(true);  // What the VLAN interface takes is counted.
  } catch (const Vek::Errno& error) {
    Vek::logError("{}", error.what());
  }
  return bool(rawTxPam_);
}

// For frames whose VLAN is unknown or does not count: the debug counter alone is raised.
void Engine::drop(Direction direction, ErrorType error) {
  updateDroppedPktDebugCounter(status(), direction, error);
}

// Raises the debug counter and also the drops of the VLAN and of the frame's interface.
void Engine::drop(const SnoopedFrame& frame, ErrorType error) {
  drop(frame.direction, error);
  updateDroppedPktCounter(status(), frame.vlan, frame.direction, frame.intf);
}

void Engine::dropUnsnooped(const SnoopedFrame& reply) {
  TRACE(1,
        "Packet received from Dhcp Relay for IntfId: {}, VlanId: {} for which Dhcp Snooping is not "
        "enabled, dropping packet",
        reply.intf, reply.vlan);
  drop(Direction::response, ErrorType::disabled);
}

// The port was read from the reply's option, so the drop counts as an option error, on the reply's
// own interface and not on the unknown port.
void Engine::dropForUnknownPort(const SnoopedFrame& reply, const Pelko::IntfId& port) {
  TRACE(1, "Could not find PacketSm for outIntf: {}, dropping packet", port);
  drop(reply, ErrorType::infoOptErr);
}

void Engine::dropOversized(const SnoopedFrame& request) {
  TRACE(1, "Packet received on {} has no room for the option, dropping packet", request.intf);
  drop(request, ErrorType::parseErr);
}

}  // namespace Bridging::DhcpSnooping
