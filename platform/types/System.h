// The identity of the machine.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace EntityMib {

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_ATTR(Pelko::EthAddr, systemMacAddr);
};

}  // namespace EntityMib

namespace System {

class NetStatus : public Vek::Entity {
  VEK_ENTITY(NetStatus);
  VEK_ATTR(Fenna::String, hostname);
};

}  // namespace System
