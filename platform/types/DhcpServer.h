// The switch's own DHCP server.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace DhcpServer {

/// The interfaces on which the server serves in one VRF.
class Config : public Vek::Entity {
  VEK_MEMBER(Config, L3::VrfName, vrfName);
  VEK_SET(Pelko::IntfId, interfacesIpv4);
  VEK_SET(Pelko::IntfId, interfacesIpv6);
};

class VrfConfigDir : public Vek::Entity {
  VEK_ENTITY(VrfConfigDir);
  VEK_COLLECTION(L3::VrfName, Config, vrfConfig);
};

/// Whether the server wants its clients' messages marked with their port.
class VrfStatusDir : public Vek::Entity {
  VEK_ENTITY(VrfStatusDir);
  VEK_ATTR(bool, snoopingEnabledV4);
  VEK_ATTR(bool, snoopingEnabledV6);
};

}  // namespace DhcpServer
