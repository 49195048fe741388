/*
 * Maintains, for one address family, the references that keep VRFs in the active VRF directory. A
 * relaying interface holds one in its own VRF, and each server of an interface holds one in the
 * server's VRF. `intfsWithDhcpServer_`, `currentVrf_` and `counted_` record what is held and
 * where, so that a reference is released from the VRF in which it was taken. Server changes enter
 * through `handleServerSet` and `handleServerIp`, interface changes through `handleIpIntfStatus`
 * and `followL3Status`; `relayingIs` takes or drops the interface's reference and `handleIntfVrf`
 * moves it.
 */
#include "DhcpRelay/shadow/DhcpVrfSelectSm.h"

#include "DhcpRelay/shadow/ShadowState.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
auto DhcpVrfSelectSm<Family>::intfStatus(const Pelko::IntfId& intf) const {
  return ((*in_.ipStatus).*Layer3<Family>::intfStatus).get().get(intf);
}

template <class Family>
auto DhcpVrfSelectSm<Family>::serverSet(const Pelko::IntfId& intf) const {
  return ((*in_.servers).*ServerInput<Family>::members).get().get(intf);
}

template <class Family>
bool DhcpVrfSelectSm<Family>::hasServers(const Pelko::IntfId& intf) const {
  const auto set = serverSet(intf);
  return set && !((*set).*ServerInput<Family>::servers).get().empty();
}

template <class Family>
DhcpVrfSelectSm<Family>::DhcpVrfSelectSm(Inputs inputs) : in_(std::move(inputs)) {
  using Sm = DhcpVrfSelectSm;
  using Servers = ServerInput<Family>;
  TRACE_ENTRY();
  // The records of references start empty with this object, so entries left in the directory would
  // have nothing here to release them.
  in_.activeVrfDir->vrfDhcpIntfsDelAll();
  in_.activeVrfDir->vrfDhcpIntfsIs(L3::VrfName::defaultVrf());
  handleAllIpIntfStatus();
  for (const auto& intf : ((*in_.servers).*Servers::members).get().keys()) handleServerSet(intf);

  on(in_.ipStatus, Layer3<Family>::intfStatus, &Sm::handleIpIntfStatus);
  onEach(in_.ipStatus, Layer3<Family>::intfStatus, &Layer3<Family>::IntfStatus::l3StatusAttr,
         &Sm::followL3Status);
  on(in_.dhcpRelayStatus, Relay<Family>::hasServerGlobal, &Sm::handleAllIpIntfStatus);
  onEach(in_.servers, Servers::members, Servers::servers, &Sm::handleServerIp);
  on(in_.servers, Servers::members, &Sm::handleServerSet);
}

template <class Family>
void DhcpVrfSelectSm<Family>::handleAllIpIntfStatus() {
  TRACE_ENTRY();
  for (const auto& intf : ((*in_.ipStatus).*Layer3<Family>::intfStatus).get().keys()) {
    handleIpIntfStatus(intf);
  }
}

template <class Family>
void DhcpVrfSelectSm<Family>::handleIpIntfStatus(const Pelko::IntfId& intf) {
  const bool hasServerIntf = hasServers(intf);
  const bool hasServerGlobal = ((*in_.dhcpRelayStatus).*Relay<Family>::hasServerGlobal).get() &&
                               isValidIntfForGlobalMode(intf);
  TRACE(3, "hasServerIntf{}: {} hasServerGlobal {} for interface: {}", kIsV4<Family> ? "" : " v6",
        hasServerIntf, hasServerGlobal, intf);

  const auto status = intfStatus(intf);
  if (!status) {
    TRACE(3, "remove currentVrf of {} vrf {}", intf, currentVrf_.get(intf));
    l3Status_.erase(intf);
    // Must precede the `take` below, since `relayingIs` reads `currentVrf_` to know which VRF
    // loses the reference.
    relayingIs(intf, false);
    currentVrf_.take(intf);
    return;
  }
  TRACE(3, "assign currentVrf to {} vrf {}", intf, status->vrf());
  // Records the VRF first, so that a reference taken below goes to the VRF the interface is in
  // now.
  followL3Status(intf);
  if (hasServerIntf) TRACE(3, "Adding {}to intfsWithDhcpServer", intf);
  // With global servers only, the interface stays as it is until they reach its server set.
  if (hasServerIntf || !hasServerGlobal) relayingIs(intf, hasServerIntf);
}

template <class Family>
void DhcpVrfSelectSm<Family>::followL3Status(const Pelko::IntfId& intf) {
  const auto status = intfStatus(intf);
  if (!status) return;
  Vek::Watch& watch = l3Status_[intf];
  // Drops the reaction to the previous `l3Status` object, which the interface may have exchanged
  // for another.
  watch.clear();
  on(watch, status->l3Status(), &L3::Intf::Status::vrfAttr, [this, intf] { handleIntfVrf(intf); });
  handleIntfVrf(intf);
}

/// The only place that records a VRF, so the interface's reference always moves with it.
template <class Family>
void DhcpVrfSelectSm<Family>::handleIntfVrf(const Pelko::IntfId& intf) {
  const auto status = intfStatus(intf);
  if (!status) return;
  const L3::VrfName next = status->vrf();
  const L3::VrfName current = currentVrf_.get(intf);
  TRACE(3, "Updating vrf for interface {} current vrf: '{}' new vrf '{}'", intf, current, next);
  if (next == current) {
    TRACE(3, " No change in VRF for interface {}", intf);
    return;
  }
  // Only a relaying interface has a reference to move: going from red to blue, it adds one to blue
  // and drops one from red. For others the new VRF is just recorded, for `relayingIs` to use
  // later.
  if (intfsWithDhcpServer_.contains(intf)) {
    TRACE(3, "Updating active VRF Dir");
    activeVrfInc(*in_.activeVrfDir, next, intf);
    activeVrfDec(*in_.activeVrfDir, current, intf);
  }
  currentVrf_.put(intf, next);
}

template <class Family>
void DhcpVrfSelectSm<Family>::handleServerSet(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for {}", intf);
  if (const auto set = serverSet(intf)) {
    for (const auto& server : ((*set).*ServerInput<Family>::servers).get().keys()) {
      handleServerIp(intf, server);
    }
  }
  if (const auto held = counted_.find(intf); held != counted_.end()) {
    // Finds servers that were counted but have left the set. It walks a copy because
    // `handleServerIp` erases from the held set, and reads `server` after erasing it. Servers
    // still present are not counted again.
    for (const auto& server : std::set(held->second)) handleServerIp(intf, server);
  }
  if (!hasServers(intf)) relayingIs(intf, false);
}

template <class Family>
void DhcpVrfSelectSm<Family>::handleServerIp(const Pelko::IntfId& intf,
                                             const VrfIpSrcIntfSrcIp& server) {
  TRACE_ENTRY(" for serverIp{} {} on interface {}", kIsV4<Family> ? "" : "6", server, intf);
  const auto set = serverSet(intf);
  // Goes by what the set holds now, so one method serves additions, removals and repeated notices.
  if (set && ((*set).*ServerInput<Family>::servers).get().contains(server)) {
    // Counted once per interface and server: the same server on two interfaces holds two
    // references.
    if (counted_[intf].insert(server).second) activeVrfInc(*in_.activeVrfDir, server.vrf);
    // The server's reference stands even without the interface's status; `handleIpIntfStatus`
    // starts the relaying when that status arrives.
    if (!intfStatus(intf)) return;
    handleIntfVrf(intf);
    return relayingIs(intf, true);
  }
  if (const auto held = counted_.find(intf); held != counted_.end() && held->second.erase(server)) {
    if (held->second.empty()) counted_.erase(held);
    activeVrfDec(*in_.activeVrfDir, server.vrf);
  }
  // Of two servers, removing one releases only its own reference; the interface's goes with the
  // last.
  if (!hasServers(intf)) relayingIs(intf, false);
}

template <class Family>
void DhcpVrfSelectSm<Family>::relayingIs(const Pelko::IntfId& intf, bool relaying) {
  // The results of `insert` and `erase` make repeated calls harmless: the reference changes only
  // when membership does.
  if (relaying && intfsWithDhcpServer_.insert(intf).second) {
    TRACE(3, "Updating active VRF Dir by adding");
    activeVrfInc(*in_.activeVrfDir, currentVrf_.get(intf), intf);
  } else if (!relaying && intfsWithDhcpServer_.erase(intf)) {
    TRACE(3, "Updating active VRF Dir by removing");
    activeVrfDec(*in_.activeVrfDir, currentVrf_.get(intf), intf);
  }
}

// The member templates are defined in this source file, so both families are instantiated here for
// other sources to link against.
template class DhcpVrfSelectSm<IPv4>;
template class DhcpVrfSelectSm<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
