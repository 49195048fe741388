#include "DhcpRelay/delegation/RouteGuard.h"

#include <ranges>

#include "DhcpRelay/delegation/PrefixMeeting.h"

namespace Ip::Helper::DhcpRelay {
namespace {

Pelko::Ip6Prefix hostPrefix(const Pelko::Ip6Addr& address) {
  return {address, Pelko::Ip6Addr::kBits};
}

}  // namespace

RouteGuard::RouteGuard(const DelegationInputs& in) : in_(in) {
  const auto& ip6Status = in_.ip6Status;
  const auto& config = in_.dhcpRelayShadowConfig;
  on(ip6Status, &Ip6::Status::intfAttr, &RouteGuard::handleIntf);
  onEach(ip6Status, &Ip6::Status::intfAttr, &Ip6::IntfStatus::l3StatusAttr,
         &RouteGuard::handleIntf);
  onEach(ip6Status, &Ip6::Status::intfAttr, &Ip6::IntfStatus::addrAttr, &RouteGuard::handleIntf);
  on(config, &Config::intfConfigAttr, &RouteGuard::handleIntfConfig);
  onEach(config, &Config::intfConfigAttr, &IntfConfig::serverIp6Attr,
         &RouteGuard::handleIntfConfig);
  on(config, &Config::remoteDeviceConfigAttr, &RouteGuard::handleRemoteDevices);
  for (const auto& intf : ip6Status->intf().keys()) handleIntf(intf);
  for (const auto& intf : config->intfConfig().keys()) handleIntfConfig(intf);
  handleRemoteDevices();
  started_ = true;
}

std::optional<RouteGuard::Meeting> RouteGuard::meeting(const Pelko::Ip6Prefix& prefix,
                                                       const L3::VrfName& vrf, bool subnets) const {
  const auto indexes = vrfs_.find(vrf);
  if (indexes == vrfs_.end()) return std::nullopt;
  for (const Kind kind : {Kind::subnet, Kind::server, Kind::remoteDevice}) {
    if (kind == Kind::subnet && !subnets) continue;
    if (const auto guarded = indexes->second[std::size_t(kind)].meeting(prefix)) {
      return Meeting{kind, *guarded};
    }
  }
  return std::nullopt;
}

std::optional<Pelko::Ip6Prefix> RouteGuard::Index::meeting(const Pelko::Ip6Prefix& prefix) const {
  std::optional<Pelko::Ip6Prefix> met;
  // Only the lengths in use need a lookup.
  visitMeeting(prefixes, prefix, std::identity(), std::identity(), std::views::keys(lengths),
               [&](const auto& entry) {
                 met = entry.first;
                 return false;
               });
  return met;
}

void RouteGuard::handleIntf(const Pelko::IntfId& intf) {
  const auto status = in_.ip6Status->intf(intf);
  Entries wanted;
  if (status) {
    const L3::VrfName vrf = status->vrf();
    for (const Pelko::Ip6AddrWithMask& addr : status->addr().keys()) {
      wanted.emplace(vrf, addr.subnet());
    }
    Vek::Watch& watch = l3Status_[intf];
    watch.clear();
    on(watch, status->l3Status(), &L3::Intf::Status::vrfAttr, [this, intf] { handleIntf(intf); });
  } else {
    l3Status_.erase(intf);
  }
  replace(Kind::subnet, subnets_[intf], std::move(wanted));
  if (!status) subnets_.erase(intf);
}

// The effective configuration lists, for each interface, the servers that it really uses: its own
// or the global ones. A server is reached in its own VRF, and so guarded there.
void RouteGuard::handleIntfConfig(const Pelko::IntfId& intf) {
  const auto config = in_.dhcpRelayShadowConfig->intfConfig(intf);
  Entries wanted;
  if (config) {
    for (const VrfIpSrcIntfSrcIp& server : config->serverIp6().keys()) {
      if (server.ip.isV6()) wanted.emplace(server.vrf, hostPrefix(server.ip.v6Addr()));
    }
  }
  replace(Kind::server, servers_[intf], std::move(wanted));
  if (!config) servers_.erase(intf);
}

// Bindings are exchanged with remote devices from the default VRF.
void RouteGuard::handleRemoteDevices() {
  Entries wanted;
  for (const Pelko::IpGenAddr& device : in_.dhcpRelayShadowConfig->remoteDeviceConfig().keys()) {
    if (device.isV6()) wanted.emplace(L3::VrfName::defaultVrf(), hostPrefix(device.v6Addr()));
  }
  replace(Kind::remoteDevice, remoteDevices_, std::move(wanted));
}

void RouteGuard::replace(Kind kind, Entries& held, Entries wanted) {
  Entries gone, come;
  std::ranges::set_difference(held, wanted, std::inserter(gone, gone.end()));
  std::ranges::set_difference(wanted, held, std::inserter(come, come.end()));
  held = std::move(wanted);
  for (const Entry& entry : come) count(kind, entry, true);
  for (const Entry& entry : gone) count(kind, entry, false);
}

void RouteGuard::count(Kind kind, const Entry& entry, bool add) {
  const auto& [vrf, prefix] = entry;
  Indexes& indexes = vrfs_[vrf];
  Index& index = indexes[std::size_t(kind)];
  const auto step = [add](U32& number) { return add ? ++number : --number; };
  const U32 users = step(index.prefixes[prefix]);
  const U32 ofLength = step(index.lengths[prefix.len]);
  if (!users) index.prefixes.erase(prefix);
  if (!ofLength) index.lengths.erase(prefix.len);
  if (std::ranges::all_of(indexes, &Index::empty)) vrfs_.erase(vrf);
  TRACE(3, "{} {} in vrf {}, now of {} sources", add ? "Guarding" : "Releasing", prefix, vrf,
        users);
  if (users == (add ? 1 : 0) && started_ && onChange) onChange(vrf, prefix);
}

}  // namespace Ip::Helper::DhcpRelay
