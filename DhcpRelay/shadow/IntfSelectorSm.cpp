/*
 * Derives the shadow configuration from the configured one and decides, per family, which
 * interfaces take the global servers. A configured interface gets a machine that marks it
 * overridden when it has servers of its own or is disabled. A change of that mark, of VRF
 * membership or of the global-server flag leads to handlePossibleActiveGlobalModeIntfs, which
 * moves the interface into or out of the global-mode set; the global machine answers by writing or
 * removing servers. All of them work on the one ShadowState held here, so the constructor's order
 * matters: stale flags, then interfaces, then global mode.
 */
#include "DhcpRelay/shadow/IntfSelectorSm.h"

#include "DhcpRelay/shadow/ServerLists.h"

namespace Ip::Helper::DhcpRelay {
namespace {

/// The status outlives the process; what an earlier run has left there says nothing about this one.
template <class Family>
void forgetEarlierGlobalMode(const ShadowState& state) {
  ((*state.status).*Relay<Family>::hasServerGlobal)
      .is(Relay<Family>::hasGlobalServers(*state.config));
  // A flag left on would make handleIntfConfig, once the configuration goes, keep the interface's
  // own servers as if they were global ones.
  for (const auto& [intf, status] : state.status->intfStatus()) {
    ((*status).*Relay<Family>::usingGlobalModeServers).is(false);
  }
}

}  // namespace

IntfSelectorSm::IntfSelectorSm(const Inputs& inputs)
    : ipStatus_(inputs.ipStatus),
      ip6Status_(inputs.ip6Status),
      state_{.config = inputs.dhcpRelayConfig,
             .shadow = inputs.dhcpRelayShadowConfig,
             .status = inputs.dhcpRelayStatus,
             .intfCollection = {inputs.intfCollectionv4, inputs.intfCollectionv6}} {
  TRACE_ENTRY();
  const auto& config = state_.config;
  // Runs before the watches exist and before an interface is examined: a flag still on from an
  // earlier run, with no global server configured now, would let interfaces into global mode.
  forgetEarlierGlobalMode<IPv4>(state_);
  forgetEarlierGlobalMode<IPv6>(state_);
  watchEligibility<IPv4>();
  watchEligibility<IPv6>();

  on(config, &Config::intfConfigAttr, &IntfSelectorSm::handleIntfConfig);
  // Interfaces come before the global machine, so that those that are disabled or have their own
  // servers are already marked overridden when global mode picks its interfaces.
  for (const Pelko::IntfId& intf : config->intfConfig().keys()) handleIntfConfig(intf);

  on(config, &Config::anyAttr, &IntfSelectorSm::handleDhcpRelayGlobalModeConfig);
  handleDhcpRelayGlobalModeConfig();
  // Needed although the flag is watched: it was settled at the start, so building the global
  // machine may not change it, and interfaces already in the VRF would then go unnoticed.
  handleHasServerGlobal<IPv4>();
  handleHasServerGlobal<IPv6>();

  mirror(&Config::circuitIdOptOnAttr, &Config::informationOptOnAttr,
         &Config::clientLinkLayerAddrOptOnAttr, &Config::remoteIdEncodingFormatAttr,
         &Config::remoteIdEncodingFormatV4Attr, &Config::circuitIdEncodingFormatAttr,
         &Config::vendorSpecificSubOptOnAttr, &Config::alwaysOnAttr, &Config::smartRelayGlobalAttr,
         &Config::allSubnetsV6GlobalAttr, &Config::dscpV4Attr, &Config::dscpV6Attr,
         &Config::clearPrefixBindingSpecifiedAttr, &Config::clearThisPrefixBindingAttr,
         &Config::clearThisPrefixBindingVrfAttr, &Config::clearPrefixBindingAttr);

  on(config, &Config::remoteDeviceConfigAttr, &IntfSelectorSm::handleRemoteDeviceConfig);
  onEach(config, &Config::remoteDeviceConfigAttr, &RemoteDeviceConfig::portAttr,
         &IntfSelectorSm::handleRemoteDeviceConfig);
  for (const auto& address : config->remoteDeviceConfig().keys()) handleRemoteDeviceConfig(address);

  absentIntfsSm_.emplace(AbsentIntfsSm::Inputs{
      .config = config, .allIntfStatusDir = inputs.allIntfStatusDir, .status = state_.status});
}

// An interface in use has a shadow member by now, made by handleIntfConfig or addServer, so a
// status without one is left over. The ids are gathered first because updateActiveInterface
// deletes from the collection being walked.
void IntfSelectorSm::forgetEarlierIntfs() const {
  TRACE_ENTRY();
  std::vector<Pelko::IntfId> earlier;
  for (const Pelko::IntfId& intf : state_.status->intfStatus().keys()) {
    if (!state_.shadow->intfConfigHas(intf)) earlier.push_back(intf);
  }
  for (const Pelko::IntfId& intf : earlier) {
    TRACE(3, " Forgetting interface {} of an earlier run", intf);
    state_.updateActiveInterface(intf);
  }
}

template <class... T>
void IntfSelectorSm::mirror(Vek::Scalar<T> Config::*... attrs) {
  const auto mirrorOne = [this](auto attr) {
    this->on(state_.config, attr, [this, attr] { copyAttr(*state_.config, *state_.shadow, attr); });
    copyAttr(*state_.config, *state_.shadow, attr);
  };
  (mirrorOne(attrs), ...);
}

// A new entry each time, so that readers are notified of the key once the port is in place.
void IntfSelectorSm::handleRemoteDeviceConfig(const Pelko::IpGenAddr& address) {
  const auto device = state_.config->remoteDeviceConfig(address);
  if (!device) return void(state_.shadow->remoteDeviceConfigDel(address));
  const auto copy = Fenna::make<RemoteDeviceConfig>(address);
  copy->portIs(device->port());
  state_.shadow->remoteDeviceConfigAttr.memberIs(address, copy);
}

// Watched through anyAttr, so it can run while the need is unchanged; an existing machine is then
// kept, with its watches, instead of rebuilt.
void IntfSelectorSm::handleDhcpRelayGlobalModeConfig() {
  TRACE_ENTRY();
  if (ShadowDhcpRelayGlobalConfigSm::isNeeded(*state_.config)) {
    if (!shadowDhcpRelayGlobalConfigSm_) shadowDhcpRelayGlobalConfigSm_.emplace(state_);
    return;
  }
  // The machine takes the global servers out of each interface that leaves.
  state_.activeGlobalModeIntfs.v4->intfIdCollDelAll();
  state_.activeGlobalModeIntfs.v6->intfIdCollDelAll();
  shadowDhcpRelayGlobalConfigSm_.reset();
}

void IntfSelectorSm::handleIntfConfig(const Pelko::IntfId& intf) {
  TRACE_ENTRY();
  if (const auto own = state_.config->intfConfig(intf)) {
    TRACE(3, " Adding interface {}", intf);
    const auto member = state_.shadow->intfConfigIs(intf);
    state_.status->intfStatusIs(intf);
    shadowIntfConfigSm_.emplace(intf, state_, own, member);
    return state_.updateActiveInterface(intf);
  }

  TRACE(3, " Deleting interface {}", intf);
  const auto status = state_.status->intfStatus(intf);
  if (status && !status->usingGlobalModeServersV4() && !status->usingGlobalModeServersV6()) {
    state_.shadow->intfConfigDel(intf);
    state_.updateActiveInterface(intf);
  } else if (const auto member = state_.shadow->intfConfig(intf)) {
    resetIntfConfig(*member, status.get());
  }
  // Comes after the member has been deleted or reset: erasing the machine clears the overridden
  // marks, which can bring the interface into global mode at once and write global servers into
  // its member. A deletion after that would throw them away.
  shadowIntfConfigSm_.erase(intf);
  state_.updateActiveInterface(intf);
}

/// The interface keeps the global servers that it uses, and loses everything of its own.
void IntfSelectorSm::resetIntfConfig(IntfConfig& member, const IntfStatus* status) {
  TRACE(3, "Resetting all intfConfig specific attributes");
  member.circuitIdIs(member.circuitIdDefault());
  member.smartRelayIs(SmartRelayEnabled::global);
  member.allSubnetsV6Is(SmartRelayEnabled::global);
  member.route6InstallIs(Dhcp6RouteType::off);
  member.ccapCoresDelAll();
  member.remoteIdIs("");
  // The families are settled apart: with the IPv4 flag on and the IPv6 one off, the IPv4 lists
  // stay and the IPv6 list is emptied. A missing status counts as both off.
  if (!status || !status->usingGlobalModeServersV4()) removeServers<IPv4>(member);
  if (!status || !status->usingGlobalModeServersV6()) removeServers<IPv6>(member);
}

template <class Family>
const Fenna::Ptr<const typename Layer3<Family>::Status>& IntfSelectorSm::ipStatus() const {
  if constexpr (kIsV4<Family>) {
    return ipStatus_;
  } else {
    return ip6Status_;
  }
}

// Own servers and the disabled switch are not watched here; they arrive as changes of the
// overridden mark. The selector reacts inside that write, so an interface has left global mode by
// the time the interface machine goes on to write its own servers.
template <class Family>
void IntfSelectorSm::watchEligibility() {
  onEach(ipStatus<Family>(), Layer3<Family>::vrfStatus, Layer3<Family>::intfsInVrf,
         &IntfSelectorSm::handlePossibleActiveGlobalModeIntfs<Family>);
  on(state_.status, Relay<Family>::hasServerGlobal, &IntfSelectorSm::handleHasServerGlobal<Family>);
  on(state_.activeOverridenIntfs.of<Family>(), &ActiveIntfs::intfIdCollAttr,
     [this](const Pelko::IntfId& intf) {
       handlePossibleActiveGlobalModeIntfs<Family>(L3::VrfName::defaultVrf(), intf);
     });
}

template <class Family>
void IntfSelectorSm::handleHasServerGlobal() {
  TRACE_ENTRY();
  const auto vrf = L3::VrfName::defaultVrf();
  const auto inVrf = ((*ipStatus<Family>()).*Layer3<Family>::vrfStatus).get().get(vrf);
  if (!inVrf) return;
  for (const Pelko::IntfId& intf : ((*inVrf).*Layer3<Family>::intfsInVrf).get().keys()) {
    TRACE(3, " handling hasIp{}ServerGlobal for  {}", kIsV4<Family> ? "v4" : "v6", intf);
    handlePossibleActiveGlobalModeIntfs<Family>(vrf, intf);
  }
}

// The set records the outcome, and the global machine reacts to it inside the write. An interface
// is in reach only in the default VRF, with the family's global flag on, and while that VRF lists
// it.
template <class Family>
void IntfSelectorSm::handlePossibleActiveGlobalModeIntfs(const L3::VrfName& vrf,
                                                         const Pelko::IntfId& intf) {
  constexpr const char* kV6 = kIsV4<Family> ? "" : " V6";
  TRACE(3, " Interface {}  vrf Name :{}", intf, vrf);
  ActiveIntfs& inGlobalMode = *state_.activeGlobalModeIntfs.of<Family>();
  const auto inVrf = ((*ipStatus<Family>()).*Layer3<Family>::vrfStatus).get().get(vrf);
  const bool inReach = isValidVrfForGlobalMode(vrf) &&
                       ((*state_.status).*Relay<Family>::hasServerGlobal).get() && inVrf &&
                       ((*inVrf).*Layer3<Family>::intfsInVrf).get().contains(intf);
  if (!inReach) {
    TRACE(3, "Vrf '{}' for Interface: {} is not valid for global mode{} interfaces", vrf, intf,
          kV6);
    inGlobalMode.intfIdCollDel(intf);
  } else if (state_.activeOverridenIntfs.of<Family>()->intfIdCollHas(intf)) {
    TRACE(3,
          "Deleting interface: {} for dhcp relay global mode{} configuration due to overriding or "
          "disabling",
          intf, kV6);
    inGlobalMode.intfIdCollDel(intf);
  } else if (isValidGlobalIntf<Family>(state_.config->intfConfig(intf).get(), intf)) {
    TRACE(3,
          "Adding interface: {} for dhcp relay global mode{} configuration since there is no "
          "overriding or disabling",
          intf, kV6);
    inGlobalMode.intfIdCollIs(intf);
  }
}

}  // namespace Ip::Helper::DhcpRelay
