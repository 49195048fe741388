// The routes of bindings, in the DHCP route input of each VRF. A route is keyed by its prefix
// alone, so several bindings may stand behind one: the last to be installed gives the next hop,
// and when one of them goes the route is pointed at another.
#pragma once

#include "DhcpRelay/delegation/BindingStore.h"
#include "DhcpRelay/delegation/RouteGuard.h"
#include "platform/services/RouteInputInitSm.h"

namespace Ip::Helper::DhcpRelay {

Routing::Via viaOf(const Pelko::IntfId& intf, const PrefixBinding& binding);

/// Gives a route input the relay's protocol, preference and names, unless it has been set up.
void maybeInitializeRouteInputDhcpRelay(Routing::RouteInput& input);

class PdRoutes {
 public:
  PdRoutes(const DelegationInputs& inputs, const BindingStore& store,
           const Routing::RouteInputForVrf& routeInputForVrf, const RouteGuard& guard)
      : in_(inputs), store_(store), routeInputForVrf_(routeInputForVrf), guard_(guard) {}

  /// Installs or re-points the route, if the interface's setting and VRF allow it.
  void doAddPdRoute(const Pelko::IntfId& intf, const PrefixBinding& binding) const;

  /// After a binding has ended: removes the route, unless another binding backs it.
  void doDelPdRoute(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix,
                    const L3::VrfName& vrf) const;

  /// Takes routes away from an interface whose bindings stay: those of addresses (`na`) or all,
  /// in one VRF or, with the empty name, in every one.
  void cleanupRtInput(const Pelko::IntfId& intf, Dhcp6RouteType routeType,
                      const L3::VrfName& vrfToCleanup = {}) const;

  /// Something guarded has come to the VRF or left it: the bindings that meet it are judged anew,
  /// and lose or get their routes.
  void reviewMeeting(const L3::VrfName& vrf, const Pelko::Ip6Prefix& guarded) const;

  /// Routes outlive the relay: removes those that no binding backs any more.
  void syncRouteInputDir() const;

 private:
  Fenna::Ptr<Routing::RouteInput> getDhcpRouteInputPath(const L3::VrfName& vrf) const;
  bool mayInstall(const Pelko::IntfId& intf, const PrefixBinding& binding) const;
  bool isSound(const Pelko::IntfId& intf, const PrefixBinding& binding,
               const Ip6::IntfStatus& status) const;
  Fenna::Ptr<const PrefixBinding> backingBinding(const Pelko::IntfId& intf,
                                                 const Pelko::Ip6Prefix& prefix,
                                                 const L3::VrfName& vrf) const;
  void withdraw(Routing::RouteInput& input, const PrefixIntfId& key, const L3::VrfName& vrf) const;
  void review(Routing::RouteInput& input, const Pelko::Ip6Prefix& prefix, const L3::VrfName& vrf,
              const Pelko::IntfId& leaving = {}) const;
  bool isStillBacked(const Pelko::Ip6Prefix& prefix, const Routing::Via& via,
                     const L3::VrfName& vrf) const;

  const DelegationInputs& in_;
  const BindingStore& store_;
  const Routing::RouteInputForVrf& routeInputForVrf_;
  const RouteGuard& guard_;
};

}  // namespace Ip::Helper::DhcpRelay
