// Layer 2: switch ports, VLAN membership and the MAC address table.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Bridging {

class Config : public Vek::Entity {
  VEK_ENTITY(Config);
  VEK_ATTR(Pelko::EthAddr, bridgeMacAddr);
};

class VlanStatusDir : public Vek::Entity {
  VEK_ENTITY(VlanStatusDir);
};

}  // namespace Bridging

namespace Shoal::Bridging {

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
};

}  // namespace Shoal::Bridging
