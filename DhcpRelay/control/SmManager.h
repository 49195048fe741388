// Decides which optional parts run, and whether the agent runs at all.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "platform/runtime/TimerWheel.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/DhcpRelayHardware.h"
#include "platform/types/Interface.h"
#include "platform/types/IpLocking.h"
#include "platform/types/Vxlan.h"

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
    Fenna::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
    Fenna::Ptr<const Vek::Dir<Ip::Helper::DhcpRelay::ReqFloodDisableHwStatus>>
        hwDhcpRelayFloodRestrictStatusDir;
  };

  explicit SmManager(Inputs inputs) : in_(std::move(inputs)) {}

 private:
  Inputs in_;
};

}  // namespace DhcpRelayCommon
