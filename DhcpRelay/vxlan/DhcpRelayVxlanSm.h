// The relay for clients behind remote VXLAN tunnel endpoints. Their requests come in through one
// machine for each tunnel interface; the relays' replies go back through "Vxlan1".
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "platform/net/WayTable.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/KernelNetInfo.h"
#include "platform/types/Vxlan.h"

namespace DhcpRelayCommon {

class DhcpRelayVtiStatusSm;

class DhcpRelayVxlanSm : public Vek::Reactor {
  VEK_ENTITY(DhcpRelayVxlanSm);
  /// Trapped frames, and those of them that were not handed to a relay.
  VEK_COUNTER(U64, vxlanPktReceived);
  VEK_COUNTER(U64, vxlanPktDropped);
  /// Holds for all tunnel interfaces if one asks for it. Removing that one does not clear it.
  VEK_ATTR(bool, use32BitVni);

  struct Inputs {
    Fenna::Ptr<const Ip::Helper::DhcpRelay::Status> dhcpRelayStatus;
    Fenna::Ptr<Ip::Helper::DhcpRelay::CounterStatus> counterStatus;
    Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> dhcpPacketQueues;
    Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> dhcp6PacketQueues;
    Fenna::Ptr<const KernelNetInfo::Root> kniRoot;
    Fenna::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir;
    /// Those of the default namespace, where the underlay is.
    Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager;
    /// The client interfaces of each family.
    Fenna::Ptr<const Ip::Helper::DhcpRelay::IntfsWithDhcpServerv4> intfCollectionv4;
    Fenna::Ptr<const Ip::Helper::DhcpRelay::IntfsWithDhcpServerv6> intfCollectionv6;
    /// The snooped VLANs of each family, whose clients the switch knows as well.
    Fenna::Ptr<const Bridging::DhcpSnooping::Status> dhcpSnoopingStatus;
    Fenna::Ptr<const Bridging::DhcpSnooping::Status> dhcp6SnoopingStatus;
  };

  explicit DhcpRelayVxlanSm(Inputs inputs);
  ~DhcpRelayVxlanSm() override;

  const Inputs& inputs() const { return in_; }
  /// The ways of the default namespace.
  Pelko::WayTable& ways() const { return *ways_; }

 private:
  void handleVtiStatus(const Pelko::IntfId& intf);
  void handleUse32BitVni();
  void handleRelayToVxlanPacket(Ip::Helper::DhcpRelay::DhcpPacketQueues& queues, U32 key);
  void doProcessPacketFromQueue(const Ip::Helper::DhcpRelay::DhcpPacketInfo& info);
  bool sendReply(const Ip::Helper::DhcpRelay::DhcpPacketInfo& info);

  Inputs in_;
  const Fenna::Ptr<Pelko::WayTable> ways_;
  Vek::OwnedMap<Pelko::IntfId, DhcpRelayVtiStatusSm> dhcpRelayVtiStatusSm_;
};

}  // namespace DhcpRelayCommon
