// The VRFs in which one family's relay must run: those of its client interfaces and its servers.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace Ip::Helper::DhcpRelay {

class VrfDhcpIntfs : public Vek::Entity {
  VEK_MEMBER(VrfDhcpIntfs, L3::VrfName, vrfName);
  VEK_SET(Pelko::IntfId, clientIntf);
  /// Client interfaces and servers together. "default" is not counted, and never goes.
  VEK_COUNTER(U32, count);
};

class VrfDhcpIntfsDir : public Vek::Entity {
  VEK_ENTITY(VrfDhcpIntfsDir);
  VEK_COLLECTION(L3::VrfName, VrfDhcpIntfs, vrfDhcpIntfs);
};

/// Take and release one reference: that of a client interface, or of a server if `intf` is empty.
void activeVrfInc(VrfDhcpIntfsDir& dir, const L3::VrfName& vrf, const Pelko::IntfId& intf = {});
void activeVrfDec(VrfDhcpIntfsDir& dir, const L3::VrfName& vrf, const Pelko::IntfId& intf = {});

}  // namespace Ip::Helper::DhcpRelay
