/*
 * Settles what a change of servers means for one interface: kept or forgotten, and listed or not
 * in each family's collection.
 */
#include "DhcpRelay/shadow/ShadowState.h"

namespace Ip::Helper::DhcpRelay {

void ShadowState::updateActiveInterface(const Pelko::IntfId& intf) const {
  const auto member = shadow->intfConfig(intf);
  const bool servesV4 = member && Relay<IPv4>::hasServers(*member);
  const bool servesV6 = member && Relay<IPv6>::hasServers(*member);
  // A configured interface keeps its member and status even with no server in either family.
  if (!servesV4 && !servesV6 && !config->intfConfigHas(intf)) {
    if (member) TRACE(3, " Removing ShadowConfig::intfConfig for: {}", intf);
    shadow->intfConfigDel(intf);
    status->intfStatusDel(intf);
  }
  hasServersIs<IPv4>(intf, servesV4);
  hasServersIs<IPv6>(intf, servesV6);
}

}  // namespace Ip::Helper::DhcpRelay
