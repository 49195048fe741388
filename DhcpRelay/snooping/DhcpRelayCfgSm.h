// Reports each VLAN on whose interface the relay's servers of one family may have changed.
#pragma once

#include <functional>

#include "DhcpRelay/snooping/Predicates.h"

namespace Bridging::DhcpSnooping {

template <class Family>
class DhcpRelayCfgSm : public Vek::Reactor {
 public:
  DhcpRelayCfgSm(const Fenna::Ptr<const ShadowConfig>& shadowConfig,
                 std::function<void(VlanId)> handleVlan)
      : handleVlan_(std::move(handleVlan)) {
    using Ip::Helper::DhcpRelay::IntfConfig;
    const auto intfs = &ShadowConfig::intfConfigAttr;
    const auto handler = &DhcpRelayCfgSm::handleIntf;
    if constexpr (kIsV4<Family>) {
      onEach(shadowConfig, intfs, &IntfConfig::serverIpAttr, handler);
      onEach(shadowConfig, intfs, &IntfConfig::serverHostnameAttr, handler);
    } else {
      onEach(shadowConfig, intfs, &IntfConfig::serverIp6Attr, handler);
    }
    // An entry may come or go with its servers inside.
    on(shadowConfig, intfs, handler);
  }

 private:
  void handleIntf(const Pelko::IntfId& intf) {
    if (const auto vlan = VlanId::ofIntf(intf)) handleVlan_(*vlan);
  }

  std::function<void(VlanId)> handleVlan_;
};

}  // namespace Bridging::DhcpSnooping
