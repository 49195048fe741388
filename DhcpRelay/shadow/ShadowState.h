// What the three machines that derive the effective configuration share.
//
// For each family, an interface relays to its own servers if it has any, to none if it is
// disabled, and otherwise to the global ones. The machines agree on that through two sets: the
// per-interface machine marks an interface overridden, the selector keeps overridden interfaces out
// of global mode, and the global-mode machine writes the global servers for those that are in it.
// Each reacts inside the other's write, so the order of writes matters throughout.
#pragma once

#include "DhcpRelay/common/Family.h"

namespace Ip::Helper::DhcpRelay {

class ActiveIntfs : public Vek::Entity {
  VEK_ENTITY(ActiveIntfs);
  VEK_SET(Pelko::IntfId, intfIdColl);
};

struct ShadowState {
  static constexpr const char* kTraceHandle = "DhcpShadowConfigSm";

  Fenna::Ptr<const Config> config;
  Fenna::Ptr<ShadowConfig> shadow;
  Fenna::Ptr<Status> status;
  PerFamily<Fenna::Ptr<IntfsWithDhcpServer>> intfCollection;
  PerFamily<Fenna::Ptr<ActiveIntfs>> activeGlobalModeIntfs{Fenna::make<ActiveIntfs>(),
                                                           Fenna::make<ActiveIntfs>()};
  PerFamily<Fenna::Ptr<ActiveIntfs>> activeOverridenIntfs{Fenna::make<ActiveIntfs>(),
                                                          Fenna::make<ActiveIntfs>()};

  /// After a change of the interface's effective servers: settles its place in the two sets, and
  /// forgets an interface that has neither a server nor a configuration.
  void updateActiveInterface(const Pelko::IntfId& intf) const;

  template <class Family>
  void hasServersIs(const Pelko::IntfId& intf, bool hasServers) const {
    IntfsWithDhcpServer& set = *intfCollection.of<Family>();
    hasServers ? set.activeInterfaceIs(intf) : void(set.activeInterfaceDel(intf));
  }
};

/// Loopback, management and internal interfaces never take the global servers.
inline bool isValidIntfForGlobalMode(const Pelko::IntfId& intf) {
  return !intf.isLoopbackIntfId() && !intf.isMgmtIntfId() && !intf.isInternalIntfId();
}

inline bool isValidVrfForGlobalMode(const L3::VrfName& vrf) { return vrf.isDefault(); }

/// Whether the interface's own configuration, which may be null, leaves room for global servers.
template <class Family>
bool isValidGlobalIntf(const IntfConfig* own, const Pelko::IntfId& intf) {
  return isValidIntfForGlobalMode(intf) &&
         !(own && (Relay<Family>::hasServers(*own) || (own->*Relay<Family>::disabled).get()));
}

template <class E, class T>
void copyAttr(const E& from, std::type_identity_t<E>& to, Vek::Scalar<T> E::*attr) {
  (to.*attr).is((from.*attr).get());
}

/// Copies one member of a set; a member that is false counts as absent.
template <class E, class K>
void copyMember(const E& from, std::type_identity_t<E>& to, Vek::Map<K, bool> E::*set,
                const K& key) {
  (from.*set).get().get(key) ? (to.*set).is(key, true) : void((to.*set).del(key));
}

template <class E, class K>
void copySet(const E& from, std::type_identity_t<E>& to, Vek::Map<K, bool> E::*set) {
  for (const K& key : (from.*set).get().keys()) copyMember(from, to, set, key);
  for (const K& key : (to.*set).get().keys()) copyMember(from, to, set, key);
}

}  // namespace Ip::Helper::DhcpRelay
