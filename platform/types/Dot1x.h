// The VLANs on which port authentication profiles hosts by their DHCP requests.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Dot1x {

class Dot1xProfilingDhcpInput : public Vek::Entity {
  VEK_ENTITY(Dot1xProfilingDhcpInput);
};

}  // namespace Dot1x
