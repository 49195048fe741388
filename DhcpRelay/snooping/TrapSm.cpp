/*
 * Works out, for one address family, which ports and VLANs the trap status lists. An input change
 * leads to a handler that recomputes entries from the present inputs rather than from the event.
 * Changes tied to one VLAN or port redo that one, while a family-wide setting redoes everything
 * through handleAll, which also fills the trap at construction.
 */
#include "DhcpRelay/snooping/TrapSm.h"

#include <set>

#include "DhcpRelay/snooping/PamManager.h"

namespace Bridging::DhcpSnooping {

template <class Family>
TrapSm<Family>::TrapSm(const RootInputs& inputs,
                       Fenna::Ptr<const Interface::EthDevPamCollection> pams)
    : in_(inputs), pams_(std::move(pams)) {
  on(pams_, &Interface::EthDevPamCollection::ethDevPamAttr, &TrapSm::handlePort);
  on(in_.dhcpServerVrfStatus, Snooping<Family>::serverSnoopingEnabled, &TrapSm::handleAll);
  // What the configuration lists may change while a VLAN stays snooped for another reason.
  using FamilyConfig = typename Snooping<Family>::Config;
  const auto& config = in_.*Snooping<Family>::config;
  on(config, &FamilyConfig::snoopingEnabledAttr, &TrapSm::handleAll);
  on(config, Snooping<Family>::optionEnabled, &TrapSm::handleAll);
  on(config, &FamilyConfig::vlanAttr, &TrapSm::handleVlan);
  // These inputs bear on takesServerMessages for IPv4 alone, so the IPv6 machine does not watch
  // them.
  if constexpr (kIsV4<Family>) {
    using Profiling = Dot1x::Dot1xProfilingDhcpInput;
    on(in_.dhcpSnoopingConfig, &Config::snoopingBridgingEnabledAttr, &TrapSm::handleAll);
    on(in_.dot1xProfilingDhcpInput, &Profiling::profilingEnabledAttr, &TrapSm::handleAll);
    on(in_.dot1xProfilingDhcpInput, &Profiling::profilingVlanAttr, &TrapSm::handleVlan);
    on(in_.ipLockingEnabledVlanStatus, &IpLocking::EnabledVlanStatus::ipv4Attr,
       &TrapSm::handleVlan);
  }
  // A VLAN that the relay serves is snooped, and has relay servers; or the other family snoops it,
  // and so its ports are captured for this family too.
  on(in_.*Snooping<Family>::status, &Status::vlanStatusAttr, &TrapSm::handleVlan);
  on(in_.*Snooping<Family>::status, &Status::relaySnoopingVlanAttr, &TrapSm::handleVlan);
  // An interface that stands for no VLAN yields none here and is ignored.
  on(in_.*Snooping<Family>::intfCollection,
     &Ip::Helper::DhcpRelay::IntfsWithDhcpServer::activeInterfaceAttr,
     [this](const Pelko::IntfId& intf) {
       if (const VlanIdOrNone vlan = VlanId::ofIntf(intf)) handleVlan(*vlan);
     });
  handleAll();
}

template <class Family>
bool TrapSm<Family>::takesAllServerMessages() const {
  return serverSnoopingEnabled<Family>(in_);
}

// One reason is enough for a VLAN to be listed. Snooping with relay and the relay-snooped list
// count for both families; bridging, option profiling and IP locking count for IPv4 alone.
template <class Family>
bool TrapSm<Family>::takesServerMessages(VlanId vlan) const {
  if (dhcpSnoopingWithRelayEnabled(vlan, *(in_.*Snooping<Family>::config),
                                   *in_.dhcpRelayShadowConfig, *in_.vlanIntfStatusDir) ||
      (in_.*Snooping<Family>::status)->relaySnoopingVlanHas(vlan)) {
    return true;
  }
  return kIsV4<Family> && (bridgesVlan(vlan, *in_.dhcpSnoopingConfig, *in_.dhcpSnoopingStatus) ||
                           dhcpOptionsProfilingEnabled(vlan, *in_.dot1xProfilingDhcpInput) ||
                           ipLockingIpv4VlanEnabled(vlan, *in_.ipLockingEnabledVlanStatus));
}

template <class Family>
void TrapSm<Family>::handlePort(const Pelko::IntfId& port) {
  // The CPU interface is never listed, even with its module open.
  if (!pams_->ethDevPamHas(port) || port == kCpuIntf) {
    trap_->portDel(port);
  } else {
    trap_->portIs(port,
                  trap_->allServerMessages() ? Trapped::allMessages : Trapped::clientMessages);
  }
}

template <class Family>
void TrapSm<Family>::handleVlan(VlanId vlan) {
  if (takesServerMessages(vlan)) return trap_->serverVlanIs(vlan);
  trap_->serverVlanDel(vlan);
}

template <class Family>
void TrapSm<Family>::handleAll() {
  // Set before the ports are walked: handlePort reads this flag back to choose between all
  // messages and client messages, and would otherwise list the ports by the old value.
  trap_->allServerMessagesIs(takesAllServerMessages());
  for (const Pelko::IntfId& port : pams_->ethDevPam().keys()) handlePort(port);
  // Candidates are gathered before any is judged, since handleVlan may delete from the very
  // serverVlan collection being listed. The set also merges sources: a VLAN both snooped and
  // profiled is handled once.
  std::set<VlanId> vlans;
  // VLANs trapped so far are included so that one with no reason left gets removed; it may appear
  // in none of the other lists.
  for (const VlanId vlan : trap_->serverVlan().keys()) vlans.insert(vlan);
  const Status& status = *(in_.*Snooping<Family>::status);
  for (const VlanId vlan : status.vlanStatus().keys()) vlans.insert(vlan);
  for (const VlanId vlan : status.relaySnoopingVlan().keys()) vlans.insert(vlan);
  if constexpr (kIsV4<Family>) {
    for (const VlanId vlan : in_.dot1xProfilingDhcpInput->profilingVlan().keys()) {
      vlans.insert(vlan);
    }
    for (const VlanId vlan : in_.ipLockingEnabledVlanStatus->ipv4().keys()) vlans.insert(vlan);
  }
  for (const VlanId vlan : vlans) handleVlan(vlan);
}

// The member definitions are in this source file, so another family would not link without its own
// line here.
template class TrapSm<IPv4>;
template class TrapSm<IPv6>;

}  // namespace Bridging::DhcpSnooping
