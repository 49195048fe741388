// The switch's own DHCP server.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace DhcpServer {

class VrfConfigDir : public Vek::Entity {
  VEK_ENTITY(VrfConfigDir);
};

class VrfStatusDir : public Vek::Entity {
  VEK_ENTITY(VrfStatusDir);
};

}  // namespace DhcpServer
