// The configuration and status of DHCP snooping.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Bridging::DhcpSnooping {

class Config : public Vek::Entity {
  VEK_ENTITY(Config);
};

class Dhcp6Config : public Vek::Entity {
  VEK_ENTITY(Dhcp6Config);
};

class CounterConfig : public Vek::Entity {
  VEK_ENTITY(CounterConfig);
  VEK_ATTR(Fenna::Duration, counterUpdateRequestTime);
};

class VlanStatus : public Vek::Entity {
  VEK_MEMBER(VlanStatus, VlanId, vlanId);
};

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_COLLECTION(VlanId, VlanStatus, vlanStatus);
};

class HardwareStatus : public Vek::Entity {
  VEK_ENTITY(HardwareStatus);
};

}  // namespace Bridging::DhcpSnooping
