// What snooping has learnt about each host.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace DhcpLib {

class HostDhcpInfoTable : public Vek::Entity {
  VEK_ENTITY(HostDhcpInfoTable);
};

}  // namespace DhcpLib
