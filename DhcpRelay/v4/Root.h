// The root of the DHCPv4 relay.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "platform/runtime/TimerWheel.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Fhrp.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

class Root : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<Interface::NetNsIntfStatusManagerRoot> intfStatusManagerRoot;
    Fenna::Ptr<const Ip::AllVrfStatusLocal> allVrfStatus;
    Fenna::Ptr<const Ip::Status> ipStatus;
    Fenna::Ptr<Bridging::DhcpSnooping::Status> dhcpSnoopingStatus;
    Fenna::Ptr<DhcpPacketQueues> dhcpPacketQueues;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
    Fenna::Ptr<const Bridging::Config> bridgingConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> fhrpVrMacStatus;
    Fenna::Ptr<const IntfsWithDhcpServerv4> intfCollectionv4;
    Fenna::Ptr<CounterStatus> counterStatus;
  };

  explicit Root(Inputs inputs) : in_(std::move(inputs)) {}

 private:
  Inputs in_;
};

}  // namespace Ip::Helper::DhcpRelay
