// The DHCPv4 snooping engine. A request on a snooped VLAN gets option 82 (RFC 3046), and is then
// bridged, relayed, or handed to the switch's own server. A reply that echoes our option loses it,
// and leaves on the client's port alone.
#pragma once

#include "DhcpRelay/snooping/CircuitIds.h"
#include "DhcpRelay/snooping/Engine.h"
#include "platform/dhcp/PacketParser.h"
#include "platform/types/System.h"

namespace Bridging::DhcpSnooping {

class ControlSm : public Engine {
 public:
  struct Inputs {
    EngineInputs engine;
    Fenna::Ptr<const Config> dhcpSnoopingConfig;
    Fenna::Ptr<const Shoal::Bridging::Status> bridgingStatus;
    Fenna::Ptr<const IpLocking::EnabledVlanStatus> ipLockingEnabledVlanStatus;
    Fenna::Ptr<const System::NetStatus> sysNetStatus;
    Fenna::Ptr<const Dot1x::Dot1xProfilingDhcpInput> dot1xProfilingDhcpInput;
    Fenna::Ptr<DhcpLib::HostDhcpInfoTable> hostDhcpInfoTable;
  };

  explicit ControlSm(Inputs inputs);

 private:
  using Parser = DhcpLib::PacketParser;

  // ControlSm.cpp: intake and bridging.
  void doRecvOnePacket(const Fenna::Ptr<Pelko::Pkt>& pkt, const Pelko::IntfId& port) override;
  bool isLockedOrProfiled(VlanId vlan) const;
  bool isSnoopedWithRelay(VlanId vlan) const;
  bool bridges(VlanId vlan) const override;
  bool bridgingEligible(const SnoopedFrame& frame) const;
  /// Empty for a host that has not been learnt.
  Pelko::IntfId fdbLookup(const Pelko::EthAddr& mac, VlanId vlan) const;
  bool bridgeSnoopingPacket(const SnoopedFrame& frame, const Pelko::EthAddr& targetMac);
  /// These two count on the interface; countForwarded counts the frame itself, once.
  bool sendOnPort(const SnoopedFrame& frame, const Pelko::IntfId& port);
  bool sendToVlanIntf(const SnoopedFrame& frame);
  void countForwarded(const SnoopedFrame& frame);

  // SnoopedRequest.cpp
  void doProcessRequestPacket(const SnoopedFrame& request, const Parser& parser);
  bool markRequest(const SnoopedFrame& request, const Parser& parser);
  bool doAddInfoOptionToPkt(const SnoopedFrame& request, const Parser& parser);
  void recordProfiledHost(const SnoopedFrame& request, const Parser& parser);
  bool maybeBridgeSnoopingPacket(const SnoopedFrame& request);
  bool maybeRelaySnoopingPacket(const SnoopedFrame& request, const Parser& parser);

  // SnoopedReply.cpp
  void doProcessQueueReplyPacket(SnoopedFrame reply) override;
  void doProcessReplyPacket(const SnoopedFrame& reply, const Parser& parser);
  bool requiresInfoOption(VlanId vlan) const;
  void returnToClient(const SnoopedFrame& reply, const Parser& parser);
  void passOn(const SnoopedFrame& reply, const Pelko::EthAddr& targetMac);

  const Config& config() const { return *in_.dhcpSnoopingConfig; }

  Inputs in_;
  Vek::Owned<CircuitIds> circuitIds_;
};

}  // namespace Bridging::DhcpSnooping
