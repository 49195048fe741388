// What the snooping engines of both families share: frames come in from the captured ports and
// from the relay, and go out of a port or up to the switch's own VLAN interface.
//
// A captured frame has been taken off the switch's normal path, so whatever an engine does not
// send on is lost. Engines remember nothing of clients: a reply finds its port by the option that
// was put into the request, and that the server echoes.
#pragma once

#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "DhcpRelay/common/OwnAddresses.h"
#include "DhcpRelay/snooping/DhcpSnoopingCounter.h"
#include "DhcpRelay/snooping/PamManager.h"
#include "DhcpRelay/snooping/Predicates.h"
#include "platform/dhcp/LinkLayer.h"
#include "platform/services/EthDevPamManager.h"
#include "platform/types/DhcpServer.h"
#include "platform/types/Ip.h"

namespace Bridging::DhcpSnooping {

struct EngineInputs {
  /// The family's process-local status: it says which VLANs are snooped, and takes the counts.
  Fenna::Ptr<Status> status;
  /// The family's shared status: it says which VLANs the other family snoops and this one relays.
  Fenna::Ptr<const Status> sharedStatus;
  Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> packetQueues;
  /// The relay's: a reply that it counted as forwarded, and that no port took, is taken back.
  Fenna::Ptr<Ip::Helper::DhcpRelay::CounterStatus> relayCounters;
  Fenna::Ptr<const Interface::EthDevPamCollection> ethDevPamCollection;
  Fenna::Ptr<const Bridging::Config> bridgingConfig;
  Fenna::Ptr<const Bridging::VlanStatusDir> vlanStatusDir;
  Fenna::Ptr<const Interface::VlanIntfStatusDir> vlanIntfStatusDir;
  Fenna::Ptr<const DhcpServer::VrfStatusDir> dhcpServerVrfStatus;
  Fenna::Ptr<const Ip::Helper::DhcpRelay::ShadowConfig> dhcpRelayShadowConfig;
  Fenna::Ptr<const KernelNetInfo::Root> kniRoot;
  /// What the switch forwards no more; the engine takes exactly that.
  Fenna::Ptr<const TrapStatus> trapStatus;
  /// The other family's: both take a frame with more tags than the trap reads.
  Fenna::Ptr<const TrapStatus> otherTrapStatus;
  /// The VRFs of the VLANs' interfaces.
  Fenna::Ptr<const Ip::Status> ipStatus;
  Fenna::Ptr<const Ip6::Status> ip6Status;
  /// The MAC that the VLANs' interfaces may share with another router.
  Fenna::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> fhrpVrMacStatus;
  /// The switch's own addresses.
  Fenna::Ptr<const Ip::Helper::DhcpRelay::OwnAddresses> ownAddresses;
};

/// A frame on its way through an engine.
struct SnoopedFrame {
  Fenna::Ptr<Pelko::Pkt> pkt;
  /// The port on which it was captured or, for a reply from the relay, the VLAN's interface.
  Pelko::IntfId intf;
  VlanId vlan;
  Direction direction;
  /// As it arrived.
  Pelko::EthAddr dstMac;
  bool fromRelay = false;
  /// Those of a server's message from a port.
  Pelko::IpGenAddr dstIp;
  Pelko::Port dstPort = 0;
};

class Engine : public Vek::Reactor {
 protected:
  Engine(EngineInputs inputs, Pelko::AddressFamily family);

  /// Processes the replies that waited for the engine; the last step of its construction.
  void handleRelayToSnoopingPackets();

  virtual void doRecvOnePacket(const Fenna::Ptr<Pelko::Pkt>& pkt, const Pelko::IntfId& port) = 0;
  virtual void doProcessQueueReplyPacket(SnoopedFrame reply) = 0;

  /// The frame's VLAN, provided that the port is in it.
  VlanIdOrNone vlanOf(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const;
  /// A server's message is judged by the VLAN whose clients it can reach: that of its tag or, if
  /// it has none, that of the bridge in which it travels on this machine, whatever the port's
  /// native VLAN (a trunk's may be no VLAN that the bridge carries). Where no bridge is known, the
  /// port's native VLAN. A tagged one is in no VLAN that its port is not a member of.
  VlanIdOrNone serverVlanOf(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const;
  /// Whether the switch has left a server's message from a port to the engine: the trap knows no
  /// membership.
  bool takes(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const;
  /// Whether the frame's tags are ones that the engine refuses whatever the message: a stack of
  /// them, or that of a VLAN that the port does not carry.
  bool refusesTags(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const;
  /// Whether the switch leaves every DHCP frame framed like this one to the engine, whoever sent
  /// it, for it cannot judge it: those with refused tags, and those behind the tag type that only
  /// the engine reads. What the engine does not take of these, it drops.
  bool trapsWhole(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const;
  /// The VLAN in which a message is judged; none for refused tags.
  VlanIdOrNone judgedIn(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port,
                        bool isRequest) const;
  /// Counts a frame as received, and as dropped if it is in no VLAN; then the result is false.
  bool admit(Direction direction, const Pelko::IntfId& intf, VlanIdOrNone vlan);
  bool isSnooped(VlanId vlan) const { return status().vlanStatusHas(vlan); }
  /// Whether the engine takes the VLAN's server messages: it snoops the VLAN, or captures it
  /// because the other family snoops it and this family's relay serves it.
  bool takesServerMessagesOf(VlanId vlan) const {
    return isSnooped(vlan) || in_.sharedStatus->relaySnoopingVlanHas(vlan);
  }
  bool isCaptured(const Pelko::IntfId& port) const { return allPacketSm_.contains(port); }
  /// Whether the family's relay takes the VLAN's requests.
  bool isRelayed(VlanId vlan) const;
  /// Whether the MAC is the switch's in the VLAN: the bridge MAC, that of the VLAN's interface (on
  /// Linux each has its own), or the virtual router's where the VLAN's interface uses it. Every
  /// rule that asks whether a frame is addressed to the switch asks this.
  bool isOwnMac(const Pelko::EthAddr& mac, VlanId vlan) const;

  /// Retags the frame for the port, and sends it. False if the port cannot send in its VLAN, or if
  /// the kernel refused the send (one too large for the port, or a port that is down or gone): then
  /// the port counts it as dropped, and the message's path counts the message, once however many
  /// ports it was sent to.
  bool sendPacket(const SnoopedFrame& frame, const Pelko::IntfId& port);
  /// How many sends on ports the kernel has refused, for any reason.
  U64 refusedSends() const { return refusedSends_; }
  /// How many of them it refused as too large for their port.
  U64 oversizedSends() const { return oversizedSends_; }
  /// For a frame that left by no port and reached no VLAN interface: it counts once as dropped,
  /// never as forwarded. If a port refused it since `refusedBefore` (refusedSends()), as one too
  /// large does, the port has counted the refusal; else nothing would take it. A reply from the
  /// relay is taken out of the relay's count of what it forwarded.
  void dropUntaken(const SnoopedFrame& frame, U64 refusedBefore);
  /// Hands a copy to the switch's own stack, if the frame is addressed to it.
  bool maybeSendToVlanIntf(const SnoopedFrame& frame);

  /// Whether a port, and not the relay or the switch itself, brought the frame.
  static bool isFromPort(const SnoopedFrame& frame) {
    return !frame.fromRelay && frame.intf != kCpuIntf;
  }
  /// In a captured VLAN that the family's relay serves, no port may answer its clients, whatever
  /// made the engine capture it: a server's message from a port may only go where the relay
  /// judges its sender (isForRelay). Only bridging puts a server on a port there.
  bool goesToRelayAlone(const SnoopedFrame& reply) const {
    return isFromPort(reply) && !bridges(reply.vlan) && isRelayed(reply.vlan);
  }
  /// Whether the snooping configuration bridges the VLAN's messages, clients' and servers' alike:
  /// only those of a VLAN that it lists. DHCPv6 is never bridged.
  virtual bool bridges(VlanId /*vlan*/) const { return false; }
  /// Whether a server's message from a port is addressed to the relay: to the switch's MAC, to
  /// one of its addresses in the VLAN's VRF, and to the relay's port. Only then may it go to the
  /// VLAN's interface, where the relay judges its sender; else the switch's stack would route it
  /// on, or hand it to a client of the switch's own. False, with the drop counted, when it is not.
  bool isForRelay(const SnoopedFrame& reply);
  /// Whether any interface in the VRF of the VLAN's interface holds the address.
  bool isOwnAddress(VlanId vlan, const Pelko::IpGenAddr& address) const;

  /// Counts a drop by its reason alone.
  void drop(Direction direction, ErrorType error);
  /// Counts it on the frame's VLAN and interface too.
  void drop(const SnoopedFrame& frame, ErrorType error);
  void dropUnsnooped(const SnoopedFrame& reply);
  void dropForUnknownPort(const SnoopedFrame& reply, const Pelko::IntfId& port);
  void dropOversized(const SnoopedFrame& request);

  const EngineInputs& engine() const { return in_; }
  Status& status() const { return *in_.status; }
  const Pelko::EthAddr& bridgeMac() const { return in_.bridgingConfig->bridgeMacAddr(); }

 private:
  /// The receiver of one port.
  struct PacketSm {
    Fenna::Ptr<Pelko::EthDevPam> pam;
    Vek::Watch readable;
  };

  void handleDevicePam(const Pelko::IntfId& port);
  bool refused(const SnoopedFrame& frame, const Pelko::IntfId& port, int error);
  void handlePamReadable(Pelko::EthDevPam& pam, const Pelko::IntfId& port);
  /// Both families' traps take a frame with more tags than they read, and both captures keep it:
  /// it is the other family's to count where the packet behind the tags is of that family (IPv6
  /// for DHCPv6, anything else for DHCPv4) and that family captures the port too.
  bool isOtherFamilys(Fenna::ByteView frame, const Pelko::IntfId& port) const;
  void handleRelayToSnoopingPacket(U32 key);
  void takeQueuedReply();
  VlanIdOrNone travelsIn(const DhcpLib::LinkLayer& link, const Pelko::IntfId& port) const;
  bool suitsVlanIntf(const Pelko::EthAddr& dstMac, VlanId vlan) const;
  bool openRawTxPam();

  EngineInputs in_;
  bool isV4_;
  std::map<Pelko::IntfId, PacketSm> allPacketSm_;
  Fenna::Ptr<Pelko::RawTxPam> rawTxPam_;
  U64 refusedSends_ = 0;
  U64 oversizedSends_ = 0;
};

}  // namespace Bridging::DhcpSnooping
