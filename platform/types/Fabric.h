// The switches of the forwarding driver, as the commands of the fabric device have left them.
#pragma once

#include "platform/runtime/Entity.h"

namespace Fabric {

inline constexpr const char* kVxlanDhcpHerSuppress = "vxlan_dhcp_her_suppress";
inline constexpr const char* kMlagPeerLinkDhcpSuppress = "mlag_peer_link_dhcp_suppress";
inline constexpr const char* kDhcpCopyToFabric = "dhcp_copy_to_fabric";

/// In JSON, an object from name to 0 or 1.
class Switches : public Vek::Entity {
  VEK_ENTITY(Switches);
  VEK_MAP(Fenna::String, U8, setting);
  static constexpr bool kTransparent = true;
};

}  // namespace Fabric
