// The DHCPv6 snooping engine.
#pragma once

#include "DhcpRelay/snooping/Engine.h"

namespace Bridging::DhcpSnooping {

class Dhcp6ControlSm : public Vek::Reactor {
 public:
  struct Inputs {
    EngineInputs engine;
    Fenna::Ptr<const Dhcp6Config> dhcp6SnoopingConfig;
  };

  explicit Dhcp6ControlSm(Inputs inputs) : in_(std::move(inputs)) {}

 private:
  Inputs in_;
};

}  // namespace Bridging::DhcpSnooping
