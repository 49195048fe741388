// The entities that the bindings, their routes, their copy on disk and their sync work with.
#pragma once

#include "DhcpRelay/common/OwnAddresses.h"
#include "DhcpRelay/shadow/VrfDhcpIntfsDir.h"
#include "platform/runtime/TimerWheel.h"
#include "platform/services/EntityManager.h"
#include "platform/types/Ip.h"
#include "platform/types/Mlag.h"
#include "platform/types/Routing.h"

namespace Ip::Helper::DhcpRelay {

struct DelegationInputs {
  Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
  Fenna::Ptr<Status> dhcpRelayStatus;
  Fenna::Ptr<const MlagDhcpRelay::Status> mlagDhcpRelayStatus;
  Fenna::Ptr<PrefixDelegationSyncStatus> quonSyncDhcpRelayStatus;
  Fenna::Ptr<const Mlag::Status> mlagStatus;
  Fenna::Ptr<const Ip6::Status> ip6Status;
  Fenna::Ptr<const OwnAddresses> ownAddresses;
  /// Already filled by the VRF selection.
  Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir;
  Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputDir;
  Fenna::Ptr<Routing::VrfRouteInputSync> vrfRouteInputSync;
  Fenna::Ptr<const Moro::TimerWheel> timerWheel;
  Fenna::Ptr<Vaultra::EntityManager> em;

  Dhcp6RouteType route6Install(const Pelko::IntfId& intf) const {
    const auto config = dhcpRelayShadowConfig->intfConfig(intf);
    return config ? config->route6Install() : Dhcp6RouteType::off;
  }

  /// "default" for an interface without IPv6 status.
  L3::VrfName vrfNameFromIntfId(const Pelko::IntfId& intf) const {
    const auto status = ip6Status->intf(intf);
    return status ? status->vrf() : L3::VrfName::defaultVrf();
  }
};

}  // namespace Ip::Helper::DhcpRelay
