// IP locking, which ties a host's address to its lease.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace IpLocking {

class IpLockingStatus : public Vek::Entity {
  VEK_ENTITY(IpLockingStatus);
  VEK_ATTR(bool, ipLockingEnabled);
};

VEK_ENUM(Mode, off, on);

class EnabledVlanStatus : public Vek::Entity {
  VEK_ENTITY(EnabledVlanStatus);
  VEK_MAP(Bridging::VlanId, Mode, ipv4);
};

}  // namespace IpLocking
