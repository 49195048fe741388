// What remote devices publish, as it has arrived here.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace Ip::Helper::DhcpRelay {

/// Where every device publishes its bindings.
inline constexpr const char* kSyncPath = "/Vaultra/ip/helper/dhcprelay/quonSyncStatus";

/// One container for each device that is connected; a new connection brings a new one.
class PDSyncContainerGroup : public Vek::Entity {
  VEK_ENTITY(PDSyncContainerGroup);
  VEK_MAP(Pelko::IpGenAddr, Fenna::Ptr<const PrefixDelegationSyncStatus>, container);
  /// The devices whose container has had their snapshot whole: what changes there now, they have
  /// just written.
  VEK_SET(Pelko::IpGenAddr, current);
};

}  // namespace Ip::Helper::DhcpRelay
