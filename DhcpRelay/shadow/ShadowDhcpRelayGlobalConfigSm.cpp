/*
 * Gives the interfaces in global mode their servers and copies the settings tied to that mode from
 * the configuration into the shadow. A change of one global server goes to each interface now in
 * the set; a change of the set gives one interface all of the family's servers or takes them away.
 * The hasServerGlobal flag closes the loop: this machine derives it from the configuration, and
 * the selector answers by moving interfaces into or out of the set, inside the same write.
 */
#include "DhcpRelay/shadow/ShadowDhcpRelayGlobalConfigSm.h"

#include "DhcpRelay/shadow/ServerLists.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Sm = ShadowDhcpRelayGlobalConfigSm;

// Each is off by default.
constexpr std::array kSwitches{
    &Config::tunnelReqDisableAttr,         &Config::tunnelReplyAttr,
    &Config::mlagPeerLinkReqDisableAttr,   &Config::vssControlDisableAttr,
    &Config::crossVrfServerIdPreserveAttr,
};

}  // namespace

// Servers are not required: one switch that is on, such as tunnelReply, is enough, and so is a
// VLAN in reqFloodDisableVlan. The last test is inverted because pdRoutesPersistenceEnabled is on
// by default.
bool Sm::isNeeded(const Config& config) {
  const auto isOn = [&](auto attr) { return (config.*attr).get(); };
  return Relay<IPv4>::hasGlobalServers(config) || Relay<IPv6>::hasGlobalServers(config) ||
         std::any_of(kSwitches.begin(), kSwitches.end(), isOn) ||
         !config.reqFloodDisableVlan().empty() || !config.pdRoutesPersistenceEnabled();
}

Sm::ShadowDhcpRelayGlobalConfigSm(const ShadowState& state) : state_(state) {
  TRACE_ENTRY();
  watchFamily<IPv4>();
  watchFamily<IPv6>();
  // Turning the flag on here can bring interfaces into the set, which the watch registered above
  // handles; the loops below serve those that were in it before. An interface met twice is written
  // the same entries again.
  updateAllShadowServersGlobal<IPv4>();
  updateAllShadowServersGlobal<IPv6>();
  for (const auto& intf : state_.activeGlobalModeIntfs.v4->intfIdColl().keys()) {
    handleActiveGlobalModeIntfs<IPv4>(intf);
  }
  for (const auto& intf : state_.activeGlobalModeIntfs.v6->intfIdColl().keys()) {
    handleActiveGlobalModeIntfs<IPv6>(intf);
  }

  mirror(&Config::intervalAttr);
  mirror(&Config::pdRoutesPersistenceEnabledAttr);
  for (const auto attr : kSwitches) mirror(attr);
  on(state_.config, &Config::reqFloodDisableVlanAttr, [this](Bridging::VlanId vlan) {
    copyMember(*state_.config, *state_.shadow, &Config::reqFloodDisableVlanAttr, vlan);
  });
  copySet(*state_.config, *state_.shadow, &Config::reqFloodDisableVlanAttr);
}

Sm::~ShadowDhcpRelayGlobalConfigSm() {
  TRACE_ENTRY();
  // The server lists of the interfaces are not touched here: the selector empties both sets before
  // it deletes the machine, and handleActiveGlobalModeIntfs has cleaned up by then.
  state_.status->hasIPv4ServerGlobalIs(false);
  state_.status->hasIPv6ServerGlobalIs(false);
  Config& shadow = *state_.shadow;
  shadow.serverIpGlobalDelAll();
  shadow.serverIp6GlobalDelAll();
  shadow.serverHostnameGlobalDelAll();
  for (const auto attr : kSwitches) (shadow.*attr).is(false);
  shadow.reqFloodDisableVlanDelAll();
  shadow.pdRoutesPersistenceEnabledIs(true);
}

template <class T>
void Sm::mirror(Vek::Scalar<T> Config::*attr) {
  on(state_.config, attr, [this, attr] { copyAttr(*state_.config, *state_.shadow, attr); });
  copyAttr(*state_.config, *state_.shadow, attr);
}

template <class Family>
void Sm::watchFamily() {
  forEachServerList<Family>([this]<class List>(List) {
    this->on(state_.config, List::global, &Sm::handleServerGlobal<List>);
  });
  on(state_.activeGlobalModeIntfs.of<Family>(), &ActiveIntfs::intfIdCollAttr,
     &Sm::handleActiveGlobalModeIntfs<Family>);
}

template <class Family>
void Sm::updateAllShadowServersGlobal() {
  forEachServerList<Family>([this]<class List>(List) {
    TRACE(3, "Copying all dhcpRelayConfig.{}Global", List::kName);
    for (const auto& key : ((*state_.config).*List::global).get().keys()) {
      this->updateShadowServerGlobal<List>(key);
    }
  });
}

template <class List>
void Sm::updateShadowServerGlobal(const typename List::Key& key) {
  using Family = Relay<typename List::Family>;
  TRACE(3, "Copying dhcpRelayConfig.{}Global {}", List::kName, key);
  auto& mirrored = (*state_.shadow).*List::global;
  auto& hasServerGlobal = (*state_.status).*Family::hasServerGlobal;
  if (const auto value = presentEntry((*state_.config).*List::global, key)) {
    mirrored.is(key, *value);
    return hasServerGlobal.is(true);
  }
  mirrored.del(key);
  // Asked of the whole family, not of this list: the IPv4 address and hostname lists share one
  // flag, so losing the last entry of one need not turn it off.
  const bool othersRemain = Family::hasGlobalServers(*state_.config);
  TRACE(3, "has{}ServerGlobal is: {}", Family::kName, othersRemain);
  if (othersRemain) return;
  TRACE(3, "Dhcp relay global mode does NOT have {} servers", Family::kName);
  hasServerGlobal.is(false);
}

// With a family's first server the flag is still off and the set empty, so the loop does nothing;
// the flag then goes on, interfaces enter, and each gets the server through
// handleActiveGlobalModeIntfs. With the last server, the loop removes it from each interface, then
// the flag goes off and they leave.
template <class List>
void Sm::handleServerGlobal(const typename List::Key& key) {
  TRACE_ENTRY(" for: {}", key);
  const auto value = presentEntry((*state_.config).*List::global, key);
  const ActiveIntfs& inGlobalMode = *state_.activeGlobalModeIntfs.of<typename List::Family>();
  for (const Pelko::IntfId& intf : inGlobalMode.intfIdColl().keys()) {
    if (value) {
      addServer<List>(intf, key, *value);
    } else if (const auto member = state_.shadow->intfConfig(intf)) {
      TRACE(3, " Updating {} and deleting {}: {}", intf, List::kShortName, key.*List::server);
      ((*member).*List::ofIntf).del(key);
      state_.updateActiveInterface(intf);
    }
  }
  // Last: the flag that this may change moves interfaces into or out of global mode.
  updateShadowServerGlobal<List>(key);
}

template <class Family>
void Sm::handleActiveGlobalModeIntfs(const Pelko::IntfId& intf) {
  TRACE(3, " for: {}", intf);
  if (state_.activeGlobalModeIntfs.of<Family>()->intfIdColl(intf)) {
    TRACE(3, "Adding dhcp relay global mode {} configs to {}", Relay<Family>::kSuffix, intf);
    return forEachServerList<Family>([&]<class List>(List) {
      for (const auto& [key, value] : ((*state_.config).*List::global).get()) {
        this->addServer<List>(intf, key, value);
      }
    });
  }
  TRACE(3, "Removing dhcp relay global mode {} configs from {}", Relay<Family>::kSuffix, intf);
  const auto member = state_.shadow->intfConfig(intf);
  // The interface may be forgotten already: updateActiveInterface deletes the member when an
  // interface without configuration loses its last server.
  if (!member) return;
  // The lists hold global servers only: an own server is written after the interface has left.
  removeServers<Family>(*member);
  if (const auto status = state_.status->intfStatus(intf)) {
    ((*status).*Relay<Family>::usingGlobalModeServers).is(false);
  }
  state_.updateActiveInterface(intf);
}

template <class List, class Value>
void Sm::addServer(const Pelko::IntfId& intf, const typename List::Key& key, const Value& value) {
  const auto member = state_.shadow->intfConfigIs(intf);
  const auto status = state_.status->intfStatusIs(intf);
  TRACE(3, " Updating {} and adding {}: {}", intf, List::kShortName, key.*List::server);
  if constexpr (std::same_as<Value, bool>) {
    ((*member).*List::ofIntf).is(key, true);
  } else {
    ((*member).*List::ofIntf).is(key, value);
  }
  // Must follow the write of the server: for an interface without configuration,
  // updateActiveInterface would delete an empty member and its status at once.
  state_.updateActiveInterface(intf);
  ((*status).*Relay<typename List::Family>::usingGlobalModeServers).is(true);
}

}  // namespace Ip::Helper::DhcpRelay
