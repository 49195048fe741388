// Decides which optional parts run, and whether the agent runs at all.
//
// Flood restriction and snooping exclude each other, and hand over through the relay's status. When
// snooping is wanted the restriction machine goes and its VLANs with it; the restriction's run
// control stays set until the hardware has followed, and only then may snooping start.
#pragma once

#include "DhcpRelay/common/HwSliceWatcher.h"
#include "DhcpRelay/control/DhcpRelayIoctlSm.h"
#include "DhcpRelay/control/DhcpRelayReqFloodRestrictSm.h"
#include "DhcpRelay/vxlan/DhcpRelayVxlanSm.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/DhcpRelayHardware.h"

namespace DhcpRelayCommon {

class SmManager : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const Ip::Helper::DhcpRelay::ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<Ip::Helper::DhcpRelay::CounterStatus> counterStatus;
    Fenna::Ptr<Ip::Helper::DhcpRelay::Status> dhcpRelayStatus;
    Fenna::Ptr<const IpLocking::IpLockingStatus> ipLockingStatus;
    Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> dhcpPacketQueues;
    Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> dhcp6PacketQueues;
    Fenna::Ptr<const Interface::VlanIntfStatusDir> vlanIntfStatusDir;
    Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager;
    Fenna::Ptr<const Ip::Helper::DhcpRelay::IntfsWithDhcpServerv4> intfCollectionv4;
    Fenna::Ptr<const Ip::Helper::DhcpRelay::IntfsWithDhcpServerv6> intfCollectionv6;
    Fenna::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
    Fenna::Ptr<const Vek::Dir<Ip::Helper::DhcpRelay::ReqFloodDisableHwStatus>>
        hwDhcpRelayFloodRestrictStatusDir;
    Fenna::Ptr<const Bridging::DhcpSnooping::Status> dhcpSnoopingStatus;
    Fenna::Ptr<const Bridging::DhcpSnooping::Status> dhcp6SnoopingStatus;
  };

  explicit SmManager(Inputs inputs);
  ~SmManager() override;

 private:
  using SliceWatcher = HwSliceWatcher<Ip::Helper::DhcpRelay::ReqFloodDisableHwStatus>;

  void subscribe();
  void handleRelayRunControl();
  void handleSnoopingRunControl();
  void handleDhcpRelayTunnel();
  void handleDhcpRelayMlagPeerLinkReqDisable();
  void createDhcpRelayIoctlSm();
  void handleDhcpReqFloodRestrictRunnable();
  void checkReqFloodRestrictRunnability();
  void setAgentRunControl();
  void handleDestroy();

  bool ishwDhcpReqFloodingDisabled() const;
  bool relayRuns() const;
  bool snoopingRuns() const;

  Inputs in_;
  const Ip::Helper::DhcpRelay::ShadowConfig& config_ = *in_.dhcpRelayShadowConfig;
  Ip::Helper::DhcpRelay::Status& status_ = *in_.dhcpRelayStatus;
  Vek::Owned<SliceWatcher> hwDhcpRelayFloodRestrictStatus_;
  Vek::Owned<DhcpRelayReqFloodRestrictSm> dhcpRelayReqFloodRestrictSm_;
  Vek::Owned<DhcpRelayIoctlSm> dhcpRelayIoctlSm_;
  Vek::Owned<DhcpRelayVxlanSm> dhcpRelayVxlanSm_;
  /// Cleared for good when the agent first runs out of work; the rules go on without it.
  bool initialized_ = false;
};

}  // namespace DhcpRelayCommon
