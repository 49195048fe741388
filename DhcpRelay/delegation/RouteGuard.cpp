#include "DhcpRelay/delegation/RouteGuard.h"

namespace Ip::Helper::DhcpRelay {
namespace {

Pelko::Ip6Prefix hostPrefix(const Pelko::Ip6Addr& address) {
  return {address, Pelko::Ip6Addr::kBits};
}

}  // namespace

RouteGuard::RouteGuard(const DelegationInputs& in) : in_(in), subnets_(*in_.ownAddresses->v6()) {
  const auto& config = in_.dhcpRelayShadowConfig;
  on(in_.ownAddresses->v6(), &OwnAddressesOf<IPv6>::subnetAttr, &RouteGuard::handleSubnet);
  on(config, &Config::intfConfigAttr, &RouteGuard::handleIntfConfig);
  onEach(config, &Config::intfConfigAttr, &IntfConfig::serverIp6Attr,
         &RouteGuard::handleIntfConfig);
  on(config, &Config::remoteDeviceConfigAttr, &RouteGuard::handleRemoteDevices);
  for (const auto& intf : config->intfConfig().keys()) handleIntfConfig(intf);
  handleRemoteDevices();
  started_ = true;
}

std::optional<RouteGuard::Meeting> RouteGuard::meeting(const Pelko::Ip6Prefix& prefix,
                                                       const L3::VrfName& vrf, bool subnets) const {
  if (subnets) {
    if (const auto subnet = subnets_.subnetMeeting(vrf, prefix)) {
      return Meeting{Kind::subnet, *subnet};
    }
  }
  const auto indexes = vrfs_.find(vrf);
  if (indexes == vrfs_.end()) return std::nullopt;
  for (const Kind kind : kKept) {
    std::optional<Meeting> met;
    indexes->second[slot(kind)].visitMeeting(prefix, [&](const auto& guarded) {
      met = Meeting{kind, guarded.first};
      return false;
    });
    if (met) return met;
  }
  return std::nullopt;
}

void RouteGuard::handleSubnet(const L3::VrfName& vrf, const Pelko::Ip6Prefix& subnet) {
  if (onChange) onChange(vrf, subnet);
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
  Index& index = indexes[slot(kind)];
  const auto guarded = index.emplace(prefix, 0).first;
  const U32 users = add ? ++guarded->second : --guarded->second;
  if (!users) index.erase(guarded);
  if (std::ranges::all_of(indexes, &Index::empty)) vrfs_.erase(vrf);
  TRACE(3, "{} {} in vrf {}, now of {} sources", add ? "Guarding" : "Releasing", prefix, vrf,
        users);
  if (users == (add ? 1 : 0) && started_ && onChange) onChange(vrf, prefix);
}

}  // namespace Ip::Helper::DhcpRelay
