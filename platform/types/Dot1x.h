// The VLANs on which port authentication profiles hosts by their DHCP requests.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Dot1x {

class Dot1xProfilingDhcpVlan : public Vek::Entity {
  VEK_MEMBER(Dot1xProfilingDhcpVlan, Bridging::VlanId, vlanId);
  /// The hosts to profile.
  VEK_SET(Pelko::EthAddr, macAddr);
};

class Dot1xProfilingDhcpInput : public Vek::Entity {
  VEK_ENTITY(Dot1xProfilingDhcpInput);
  VEK_ATTR(bool, profilingEnabled);
  VEK_COLLECTION(Bridging::VlanId, Dot1xProfilingDhcpVlan, profilingVlan);
};

}  // namespace Dot1x
