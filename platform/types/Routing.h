// Route inputs: the routes that the agent asks for.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Routing {

class VrfRouteInputs : public Vek::Entity {
  VEK_ENTITY(VrfRouteInputs);
};

class VrfRouteInputSync : public Vek::Entity {
  VEK_ENTITY(VrfRouteInputSync);
};

}  // namespace Routing
