// Layer 2: switch ports, VLAN membership and the MAC address table.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Bridging {

using VlanIdOrNone = std::optional<VlanId>;

VEK_ENUM(SwitchportMode, access, trunk);

/// How a port tags its frames. Which VLANs it is in, VlanStatusDir says.
class SwitchIntfConfig : public Vek::Entity {
  VEK_MEMBER(SwitchIntfConfig, Pelko::IntfId, intfId);
  VEK_ATTR(SwitchportMode, switchportMode);
  /// The VLAN of untagged frames: a trunk's native VLAN, or an access port's only one.
  VEK_ATTR(VlanId, nativeVlan);
  /// From a frame's VLAN to the one in which it leaves this port.
  VEK_MAP(VlanId, VlanId, egressVlanXlate);
};

class Config : public Vek::Entity {
  VEK_ENTITY(Config);
  VEK_ATTR(Pelko::EthAddr, bridgeMacAddr);
  VEK_COLLECTION(Pelko::IntfId, SwitchIntfConfig, switchIntfConfig);
};

class VlanStatus : public Vek::Entity {
  VEK_MEMBER(VlanStatus, VlanId, vlanId);
  /// The member ports. An entry whose value is false is no member.
  VEK_SET(Pelko::IntfId, vlanPortStatus);
};

class VlanStatusDir : public Vek::Entity {
  VEK_ENTITY(VlanStatusDir);
  VEK_COLLECTION(VlanId, VlanStatus, vlanStatus);

  bool isMember(VlanId vlan, const Pelko::IntfId& port) const {
    const auto status = vlanStatus(vlan);
    return status && status->vlanPortStatus(port);
  }
};

struct HostKey {
  VlanId vlanId;
  Pelko::EthAddr macAddr;
  VEK_FIELDS(HostKey, vlanId, macAddr);
};

}  // namespace Bridging

namespace Shoal::Bridging {

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  /// The port on which each host was learnt.
  VEK_MAP(::Bridging::HostKey, Pelko::IntfId, fdbStatus, "intfId");
};

}  // namespace Shoal::Bridging
