// What the switching hardware reports to the relay.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Ip::Helper::DhcpRelay {

class HardwareStatus : public Vek::Entity {
  VEK_ENTITY(HardwareStatus);
};

}  // namespace Ip::Helper::DhcpRelay
