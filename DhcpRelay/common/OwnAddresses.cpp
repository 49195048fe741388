/*
 * Turns notifications about interfaces into counts of addresses and subnets for each VRF. An
 * interface gets an entry that records what its lists name; sync changes one record, and handleVrf
 * moves all of them when the VRF changes. Both touch the VRF index through enter and leave, which
 * have to pair up because they count. Subnets whose count leaves or reaches zero are collected,
 * and a reaction announces them as its last step, when the index is up to date.
 */
#include "DhcpRelay/common/OwnAddresses.h"

#include <ranges>

namespace Ip::Helper::DhcpRelay {
namespace {

/// How an active address is, when nothing else says.
constexpr Ip::AddressState kUsable{.linkUp = true};

}  // namespace

template <class Family>
OwnAddressesOf<Family>::OwnAddressesOf(Fenna::Ptr<const Status> status)
    : status_(std::move(status)) {
  if (!status_) return;
  on(status_, Layer3<Family>::intfStatus, [this](const Pelko::IntfId& intf) {
    handleIntf(intf);
    announce();
  });
  for (const Pelko::IntfId& intf : ((*status_).*Layer3<Family>::intfStatus).get().keys()) {
    handleIntf(intf);
  }
  // The subnets found at the start are collected like later ones; without this, the first
  // announcement would include them.
  changedSubnets_.clear();
}

template <class Family>
std::optional<typename OwnAddressesOf<Family>::Prefix> OwnAddressesOf<Family>::subnetMeeting(
    const L3::VrfName& vrf, const Prefix& prefix) const {
  const auto found = vrfs_.find(vrf);
  if (found == vrfs_.end()) return std::nullopt;
  std::optional<Prefix> met;
  found->second.subnets.visitMeeting(prefix, [&](const auto& subnet) {
    met = subnet.first;
    return false;
  });
  return met;
}

template <class Family>
std::optional<Ip::AddressState> OwnAddressesOf<Family>::state(const Pelko::IntfId& intf,
                                                              const AddrWithMask& address) const {
  const auto entry = intfs_.find(intf);
  if (entry == intfs_.end()) return std::nullopt;
  const auto& held = entry->second.held;
  // The list of every address says the most; an active address that is not in it is usable.
  for (const Source source : {Source::configured, Source::primary, Source::active}) {
    if (const auto found = held.find({source, address}); found != held.end()) {
      return found->second;
    }
  }
  return std::nullopt;
}

template <class Family>
void OwnAddressesOf<Family>::handleIntf(const Pelko::IntfId& intf) {
  const auto status = ((*status_).*Layer3<Family>::intfStatus).get().get(intf);
  if (const auto known = intfs_.find(intf); known != intfs_.end()) {
    // The same status object again changes nothing. Another one under the same name is followed
    // afresh, after all that was counted from the old one has been taken back.
    if (known->second.status == status) return;
    leaveAll(known->second);
    intfs_.erase(known);
  }
  if (!status) return;
  // The reactions keep a reference to this entry, so it must not move; a std::map leaves its
  // elements in place as others come and go.
  Intf& entry = intfs_.try_emplace(intf).first->second;
  entry.status = status;
  follow(intf, entry);
}

template <class Family>
void OwnAddressesOf<Family>::follow(const Pelko::IntfId& intf, Intf& entry) {
  TRACE(4, "Following the addresses of {}", intf);
  const auto& status = entry.status;
  on(entry.reactions, status, &IntfStatus::l3StatusAttr, [this, &entry] {
    handleL3Status(entry);
    announce();
  });
  handleL3Status(entry);
  if constexpr (kIsV4<Family>) {
    on(entry.reactions, status, &IpIntfStatus::activeAddrWithMaskAttr,
       [this, &entry](const Pelko::IpAddrWithMask& previous) {
         // The previous address is taken back before the new one is counted; sync ignores either
         // if it is zero.
         sync(entry, {Source::primary, previous}, false);
         sync(entry, {Source::primary, entry.status->activeAddrWithMask()}, true, kUsable);
         announce();
       });
    on(entry.reactions, status, &IpIntfStatus::activeSecondaryWithMaskAttr,
       [this, &entry](const Pelko::IpAddrWithMask& addr) {
         sync(entry, {Source::active, addr}, entry.status->activeSecondaryWithMaskHas(addr),
              kUsable);
         announce();
       });
    sync(entry, {Source::primary, status->activeAddrWithMask()}, true, kUsable);
    for (const auto& addr : status->activeSecondaryWithMask().keys()) {
      sync(entry, {Source::active, addr}, true, kUsable);
    }
  } else {
    const auto usable = [](const Ip6::AddressInfo& info) {
      return Ip::AddressState{.linkUp = true, .deprecated = info.deprecated};
    };
    on(entry.reactions, status, &Ip6::IntfStatus::addrAttr,
       [this, &entry, usable](const Pelko::Ip6AddrWithMask& addr) {
         sync(entry, {Source::active, addr}, entry.status->addrHas(addr),
              usable(entry.status->addr(addr)));
         announce();
       });
    for (const auto& [addr, info] : status->addr()) {
      sync(entry, {Source::active, addr}, true, usable(info));
    }
  }
  // This list may name an address that an active list names too. Each list is recorded apart, so
  // the order in which their notifications come does not matter.
  on(entry.reactions, status, Layer3<Family>::configuredAddr,
     [this, &entry](const AddrWithMask& addr) {
       sync(entry, {Source::configured, addr}, entry.status->configuredAddrHas(addr),
            entry.status->configuredAddr(addr));
       announce();
     });
  for (const auto& [addr, state] : status->configuredAddr()) {
    sync(entry, {Source::configured, addr}, true, state);
  }
}

template <class Family>
void OwnAddressesOf<Family>::handleL3Status(Intf& entry) {
  entry.l3Status.clear();
  on(entry.l3Status, entry.status->l3Status(), &L3::Intf::Status::vrfAttr, [this, &entry] {
    handleVrf(entry);
    announce();
  });
  handleVrf(entry);
}

template <class Family>
void OwnAddressesOf<Family>::handleVrf(Intf& entry) {
  const L3::VrfName vrf = entry.status->vrf();
  if (vrf == entry.vrf) return;
  TRACE(4, "{} moves from VRF '{}' to '{}'", entry.status->intfId(), entry.vrf, vrf);
  // An empty name is no VRF: addresses are then kept in `held` uncounted, and enter the index when
  // a VRF is named.
  for (const Held& held : std::views::keys(entry.held)) {
    if (!entry.vrf.empty()) leave(entry.vrf, held);
    if (!vrf.empty()) enter(vrf, held);
  }
  // Set last, since the loop still needs the old VRF; from here on, sync and leaveAll take counts
  // back from the new one.
  entry.vrf = vrf;
}

template <class Family>
void OwnAddressesOf<Family>::sync(Intf& entry, const Held& held, bool present,
                                  const Ip::AddressState& state) {
  if (held.addr.address.isZero()) return;
  bool changed = false;
  if (present) {
    const auto [found, isNew] = entry.held.try_emplace(held, state);
    if (!isNew && found->second != state) {
      TRACE(4, "{} {}: link up {}, tentative {}, deprecated {}", entry.status->intfId(), held.addr,
            state.linkUp, state.tentative, state.deprecated);
    }
    // A new state for a known address is stored without counting it again, since its later removal
    // takes back one count only.
    found->second = state;
    changed = isNew;
  } else {
    changed = entry.held.erase(held) == 1;
  }
  if (!changed || entry.vrf.empty()) return;
  present ? enter(entry.vrf, held) : leave(entry.vrf, held);
}

template <class Family>
void OwnAddressesOf<Family>::enter(const L3::VrfName& vrf, const Held& held) {
  Vrf& inVrf = vrfs_[vrf];
  if (held.source != Source::configured) ++inVrf.usable[held.addr.address];
  const Prefix subnet = held.addr.subnet();
  if (++inVrf.subnets[subnet] == 1) changedSubnets_.emplace(vrf, subnet);
}

template <class Family>
void OwnAddressesOf<Family>::leave(const L3::VrfName& vrf, const Held& held) {
  const auto inVrf = vrfs_.find(vrf);
  if (inVrf == vrfs_.end()) return;
  auto& [usable, subnets] = inVrf->second;
  if (held.source != Source::configured) {
    const auto found = usable.find(held.addr.address);
    if (found != usable.end() && --found->second == 0) usable.erase(found);
  }
  const auto subnet = subnets.find(held.addr.subnet());
  if (subnet != subnets.end() && --subnet->second == 0) {
    // Recorded before the erasure, which destroys the key that is read here.
    changedSubnets_.emplace(vrf, subnet->first);
    subnets.erase(subnet);
  }
  if (usable.empty() && subnets.empty()) vrfs_.erase(inVrf);
}

template <class Family>
void OwnAddressesOf<Family>::leaveAll(Intf& entry) {
  if (!entry.vrf.empty()) {
    for (const Held& held : std::views::keys(entry.held)) leave(entry.vrf, held);
  }
  entry.held.clear();
  entry.vrf = {};
}

template <class Family>
void OwnAddressesOf<Family>::announce() {
  // Takes the set away before calling handlers, so that a change made meanwhile goes into a fresh
  // one and not into the one being walked. A subnet that left and came back within one
  // notification is announced once, as coming.
  for (const auto& change : std::exchange(changedSubnets_, {})) {
    TRACE(3, "Subnet {} {} VRF '{}'", change.second,
          vrfs_.contains(change.first) && vrfs_.at(change.first).subnets.contains(change.second)
              ? "comes to"
              : "leaves",
          change.first);
    subnetAttr.announce(change);
  }
}

// The member templates are defined here and not in the header, so each family in use needs its
// instantiation here to link.
template class OwnAddressesOf<IPv4>;
template class OwnAddressesOf<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
