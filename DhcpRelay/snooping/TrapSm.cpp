#include "DhcpRelay/snooping/TrapSm.h"

#include "DhcpRelay/snooping/PamManager.h"

namespace Bridging::DhcpSnooping {

template <class Family>
TrapSm<Family>::TrapSm(const RootInputs& inputs,
                       Fenna::Ptr<const Interface::EthDevPamCollection> pams)
    : in_(inputs), pams_(std::move(pams)) {
  on(pams_, &Interface::EthDevPamCollection::ethDevPamAttr, &TrapSm::handlePort);
  on(in_.dhcpServerVrfStatus, Snooping<Family>::serverSnoopingEnabled, &TrapSm::handleAllPorts);
  if constexpr (kIsV4<Family>) {
    using Profiling = Dot1x::Dot1xProfilingDhcpInput;
    on(in_.dhcpSnoopingConfig, &Config::snoopingBridgingEnabledAttr, &TrapSm::handleAllPorts);
    on(in_.dot1xProfilingDhcpInput, &Profiling::profilingEnabledAttr, &TrapSm::handleAllPorts);
    on(in_.dot1xProfilingDhcpInput, &Profiling::profilingVlanAttr, &TrapSm::handleVlan);
    on(in_.ipLockingEnabledVlanStatus, &IpLocking::EnabledVlanStatus::ipv4Attr,
       &TrapSm::handleVlan);
  }
  const auto ports = &Bridging::Config::switchIntfConfigAttr;
  onEach(in_.bridgingConfig, ports, &SwitchIntfConfig::nativeVlanAttr, &TrapSm::handlePort);
  on(in_.bridgingConfig, ports, &TrapSm::handlePort);
  // A VLAN that the relay serves is snooped, and has relay servers.
  on(in_.*Snooping<Family>::status, &Status::vlanStatusAttr, &TrapSm::handleVlan);
  on(in_.*Snooping<Family>::intfCollection,
     &Ip::Helper::DhcpRelay::IntfsWithDhcpServer::activeInterfaceAttr,
     [this](const Pelko::IntfId& intf) {
       if (const VlanIdOrNone vlan = VlanId::ofIntf(intf)) handleVlan(*vlan);
     });
  handleAllPorts();
}

// A trap is set for a whole port, so on a trunk the native VLAN decides.
template <class Family>
bool TrapSm<Family>::takesServerMessages(const Pelko::IntfId& port) const {
  if (serverSnoopingEnabled<Family>(in_) || snoopingBridgingEnabled<Family>(in_)) return true;
  const auto config = in_.bridgingConfig->switchIntfConfig(port);
  if (!config) return false;
  const VlanId vlan = config->nativeVlan();
  if (dhcpSnoopingWithRelayEnabled(vlan, *(in_.*Snooping<Family>::config),
                                   *in_.dhcpRelayShadowConfig, *in_.vlanIntfStatusDir)) {
    return true;
  }
  return kIsV4<Family> && (dhcpOptionsProfilingEnabled(vlan, *in_.dot1xProfilingDhcpInput) ||
                           ipLockingIpv4VlanEnabled(vlan, *in_.ipLockingEnabledVlanStatus));
}

template <class Family>
void TrapSm<Family>::handlePort(const Pelko::IntfId& port) {
  if (!pams_->ethDevPamHas(port) || port == kCpuIntf) {
    trap_->portDel(port);
  } else {
    trap_->portIs(port, takesServerMessages(port) ? Trapped::allMessages : Trapped::clientMessages);
  }
}

template <class Family>
void TrapSm<Family>::handleVlan(VlanId vlan) {
  if (const auto status = in_.vlanStatusDir->vlanStatus(vlan)) {
    for (const Pelko::IntfId& port : status->vlanPortStatus().keys()) handlePort(port);
  }
}

template <class Family>
void TrapSm<Family>::handleAllPorts() {
  for (const Pelko::IntfId& port : pams_->ethDevPam().keys()) handlePort(port);
}

template class TrapSm<IPv4>;
template class TrapSm<IPv6>;

}  // namespace Bridging::DhcpSnooping
