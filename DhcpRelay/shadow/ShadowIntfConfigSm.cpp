/*
 * Derives one interface's effective servers and settings from its own configuration. For each
 * family it also keeps the overridden mark, set while the interface has servers of its own or is
 * disabled, and the selector and the global machine respond to it before the write returns. The
 * disabled switch takes a detour: it is copied to the shadow, and the change there runs
 * handleDisabled.
 */
#include "DhcpRelay/shadow/ShadowIntfConfigSm.h"

#include "DhcpRelay/shadow/ServerLists.h"

namespace Ip::Helper::DhcpRelay {

ShadowIntfConfigSm::ShadowIntfConfigSm(const ShadowState& state, Fenna::Ptr<const IntfConfig> own,
                                       Fenna::Ptr<IntfConfig> shadow)
    : state_(state), own_(std::move(own)), shadow_(std::move(shadow)) {
  TRACE_ENTRY();
  watchFamily<IPv4>();
  watchFamily<IPv6>();
  handleDisabled<IPv4>();
  handleDisabled<IPv6>();
  handleAllServers<IPv4>();
  handleAllServers<IPv6>();

  mirror(&IntfConfig::circuitIdAttr);
  mirror(&IntfConfig::remoteIdAttr);
  mirror(&IntfConfig::smartRelayAttr);
  mirror(&IntfConfig::allSubnetsV6Attr);
  mirror(&IntfConfig::route6InstallAttr);
  mirror(&IntfConfig::clearAllPrefixBindingAttr);
  on(own_, &IntfConfig::ccapCoresAttr, [this](const Pelko::Ip6Addr& core) {
    copyMember(*own_, *shadow_, &IntfConfig::ccapCoresAttr, core);
  });
  copySet(*own_, *shadow_, &IntfConfig::ccapCoresAttr);
  // Copying the switch is what runs handleDisabled for an interface configured as disabled. Until
  // then handleServer consults the switch in own_, so no server of a disabled interface is written
  // in the meantime.
  mirror(&IntfConfig::disabledV4Attr);
  mirror(&IntfConfig::disabledV6Attr);
}

ShadowIntfConfigSm::~ShadowIntfConfigSm() {
  TRACE_ENTRY();
  state_.activeOverridenIntfs.v4->intfIdCollDel(intf());
  state_.activeOverridenIntfs.v6->intfIdCollDel(intf());
}

template <class T>
void ShadowIntfConfigSm::mirror(Vek::Scalar<T> IntfConfig::*attr) {
  on(own_, attr, [this, attr] { copyAttr(*own_, *shadow_, attr); });
  copyAttr(*own_, *shadow_, attr);
}

template <class Family>
void ShadowIntfConfigSm::watchFamily() {
  forEachServerList<Family>([this]<class List>(List) {
    this->on(own_, List::ofIntf, &ShadowIntfConfigSm::handleServer<List>);
  });
  on(shadow_, Relay<Family>::disabled, &ShadowIntfConfigSm::handleDisabled<Family>);
}

template <class List>
void ShadowIntfConfigSm::handleServer(const typename List::Key& key) {
  using Family = typename List::Family;
  TRACE_ENTRY(" for {}", key);
  ActiveIntfs& overridden = *state_.activeOverridenIntfs.of<Family>();
  auto& effective = (*shadow_).*List::ofIntf;

  if (const auto value = presentEntry((*own_).*List::ofIntf, key)) {
    TRACE(3, " Adding {} {}", List::kName, key.*List::server);
    if (!((*own_).*Relay<Family>::disabled).get()) {
      // First: leaving global mode empties the family's lists.
      overridden.intfIdCollIs(intf());
      effective.is(key, *value);
    }
  } else {
    TRACE(3, " Deleting {} {}", List::kName, key.*List::server);
    // First: entering global mode may write the same key as a global server.
    effective.del(key);
    // With two servers of its own, deleting one leaves the mark in place; deleting the other
    // clears it, and the global servers may be written before intfIdCollDel returns.
    if (isValidGlobalIntf<Family>(own_.get(), intf())) {
      TRACE(3, "Interface {} is now valid for dhcp relay global mode {} configurations", intf(),
            Relay<Family>::kName);
      overridden.intfIdCollDel(intf());
    }
  }
  // Read from the shadow, and last, so that global servers that have just replaced the interface's
  // own count too.
  state_.hasServersIs<Family>(intf(), Relay<Family>::hasServers(*shadow_));
}

template <class Family>
void ShadowIntfConfigSm::handleAllServers() {
  TRACE_ENTRY();
  if (((*shadow_).*Relay<Family>::disabled).get()) {
    TRACE(3, "Interface {} is disabled{}", intf(), kIsV4<Family> ? "" : " V6");
    return;
  }
  forEachServerList<Family>([this]<class List>(List) {
    for (const auto& key : ((*own_).*List::ofIntf).get().keys()) this->handleServer<List>(key);
  });
}

template <class Family>
void ShadowIntfConfigSm::handleDisabled() {
  TRACE(3, "disabled{} for interface {}", Relay<Family>::kSuffix, intf());
  ActiveIntfs& overridden = *state_.activeOverridenIntfs.of<Family>();
  if (((*shadow_).*Relay<Family>::disabled).get()) {
    TRACE(3, "Interface {} has been disabled for {}", intf(), Relay<Family>::kName);
    overridden.intfIdCollIs(intf());
    // Setting the mark has already removed global servers; this removes the interface's own.
    removeServers<Family>(*shadow_);
    state_.hasServersIs<Family>(intf(), false);
  } else if (isValidGlobalIntf<Family>(own_.get(), intf())) {
    overridden.intfIdCollDel(intf());
  } else {
    // When a disabled interface is enabled again, its lists in the shadow are empty and have to be
    // filled from its own configuration.
    handleAllServers<Family>();
  }
}

}  // namespace Ip::Helper::DhcpRelay
