// The MLAG pair, and the bindings of the other switch in it.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Mlag {

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
};

}  // namespace Mlag

namespace MlagDhcpRelay {

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
};

}  // namespace MlagDhcpRelay
