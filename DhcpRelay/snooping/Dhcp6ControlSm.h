// The DHCPv6 snooping engine. A client's message on a snooped VLAN gets a Remote-Id option
// (RFC 4649) with its port and VLAN, and goes to the relay or to the switch's own server. A
// server's message must bring that option back; it loses it, and leaves on that port. Nothing is
// bridged.
#pragma once

#include "DhcpRelay/snooping/Engine.h"
#include "platform/dhcp/Dhcp6PacketParser.h"

namespace Bridging::DhcpSnooping {

class Dhcp6ControlSm : public Engine {
 public:
  struct Inputs {
    EngineInputs engine;
    Fenna::Ptr<const Dhcp6Config> dhcp6SnoopingConfig;
  };

  explicit Dhcp6ControlSm(Inputs inputs);

 private:
  using Parser = DhcpLib::Dhcp6PacketParser;

  void doRecvOnePacket(const Fenna::Ptr<Pelko::Pkt>& pkt, const Pelko::IntfId& port) override;
  bool sendToVlanIntf(const SnoopedFrame& frame);
  bool ownServerSnoops() const { return engine().dhcpServerVrfStatus->snoopingEnabledV6(); }

  void doProcessDhcp6ClientMessage(const SnoopedFrame& request, const Parser& parser);
  bool markRequest(const SnoopedFrame& request, const Parser& parser);
  bool doAddRemoteIdOptionToPkt(const SnoopedFrame& request, const Parser& parser);
  bool maybeRelaySnoopingPacket(const SnoopedFrame& request, const Parser& parser);

  void doProcessQueueReplyPacket(SnoopedFrame reply) override;
  void doProcessDhcp6ReplyPacket(const SnoopedFrame& reply, const Parser& parser);
  bool isAcceptable(const std::optional<DhcpLib::Dhcp6RemoteId>& remoteId, VlanId vlan) const;

  Fenna::Ptr<const Dhcp6Config> config_;
};

}  // namespace Bridging::DhcpSnooping
