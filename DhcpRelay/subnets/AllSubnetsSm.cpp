/*
 * Decides which interfaces own a smart relay machine, and creates or drops machines as inputs
 * change. Interface settings, interface status and addresses lead to handleAllSubnets, which
 * judges one interface from the present state; the global setting runs it for each configured
 * interface. The constructor makes that same pass once it has subscribed.
 */
#include "DhcpRelay/subnets/AllSubnetsSm.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
AllSubnetsSm<Family>::AllSubnetsSm(const Inputs& inputs) : inputs_(inputs) {
  ((*inputs_.counterStatus).*Subnets<Family>::numHosts).is(0);

  const auto& config = inputs_.dhcpRelayShadowConfig;
  on(config, Subnets<Family>::globalSetting, &AllSubnetsSm::handleAllSubnetsGlobal);
  on(config, &Config::intfConfigAttr, &AllSubnetsSm::handleAllSubnets);
  onEach(config, &Config::intfConfigAttr, &IntfConfig::anyAttr, &AllSubnetsSm::handleAllSubnets);
  on(inputs_.ipStatus, Layer3<Family>::intfStatus, &AllSubnetsSm::handleAllSubnets);
  onEach(inputs_.ipStatus, Layer3<Family>::intfStatus, Subnets<Family>::addresses,
         &AllSubnetsSm::handleAllSubnets);
  // The host count is zeroed before this creates machines, whose clients add to it.
  handleAllSubnetsGlobal();
}

template <class Family>
void AllSubnetsSm<Family>::handleAllSubnetsGlobal() {
  TRACE_ENTRY();
  for (const Pelko::IntfId& intf : inputs_.dhcpRelayShadowConfig->intfConfig().keys()) {
    handleAllSubnets(intf);
  }
}

template <class Family>
void AllSubnetsSm<Family>::handleAllSubnets(const Pelko::IntfId& intf) {
  const auto config = inputs_.dhcpRelayShadowConfig->intfConfig(intf);
  if (!config) return smartRelaySm_.erase(intf);

  TRACE_ENTRY(" smart relay handler for interface {}", intf);
  const auto status = ((*inputs_.ipStatus).*Layer3<Family>::intfStatus).get().get(intf);
  if (!isWanted(*config) || !status || !Subnets<Family>::hasChoice(*status)) {
    TRACE(3, " delete smart relay SM for interface {}", intf);
    return smartRelaySm_.erase(intf);
  }

  TRACE(3, " create smart relay SM for interface {}", intf);
  // A machine already following this status object stays, and with it its clients' gateways and
  // counts. One built on a different status object would go on watching that one, so it does not
  // qualify.
  if (const IntfSm* sm = smartRelaySm(intf); sm && sm->ipIntfStatus() == status) return;
  smartRelaySm_.emplace(intf, typename IntfSm::Inputs{.timerWheel = inputs_.timerWheel,
                                                      .counterStatus = inputs_.counterStatus,
                                                      .ipIntfStatus = status});
}

// The interface's own setting wins over the global one: on works with the global flag off, and a
// value other than on or global means off even with it on. Without servers the answer is false
// either way.
template <class Family>
bool AllSubnetsSm<Family>::isWanted(const IntfConfig& config) const {
  const SmartRelayEnabled setting = (config.*Subnets<Family>::setting).get();
  const bool enabled =
      setting == SmartRelayEnabled::global
          ? ((*inputs_.dhcpRelayShadowConfig).*Subnets<Family>::globalSetting).get()
          : setting == SmartRelayEnabled::on;
  return enabled && Relay<Family>::hasServers(config);
}

template class AllSubnetsSm<IPv4>;
template class AllSubnetsSm<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
