// The DHCPv4 snooping engine.
#pragma once

#include "DhcpRelay/snooping/Engine.h"
#include "platform/types/Dot1x.h"
#include "platform/types/HostDhcpInfo.h"
#include "platform/types/IpLocking.h"
#include "platform/types/System.h"

namespace Bridging::DhcpSnooping {

class ControlSm : public Vek::Reactor {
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

  explicit ControlSm(Inputs inputs) : in_(std::move(inputs)) {}

 private:
  Inputs in_;
};

}  // namespace Bridging::DhcpSnooping
