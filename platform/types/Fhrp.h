// The virtual router that first-hop redundancy shares between switches.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Routing::Fhrp {

class VirtualRouterMacStatus : public Vek::Entity {
  VEK_ENTITY(VirtualRouterMacStatus);
  VEK_ATTR(Pelko::EthAddr, virtualRouterMacAddr);
};

}  // namespace Routing::Fhrp
