// Everything that the DHCPv6 relay does with delegated prefixes and addresses: their bindings, the
// routes to them, their copy on disk and their exchange with other devices.
//
// The relay creates this machine when it starts, before it handles any packet, shows it the
// messages that it relays, and deletes it when it stops. Configuration, interfaces, VRFs, route
// inputs and the MLAG peer are followed here; the relay need not report them.
//
// Bindings flow one way. Messages, commands, a failover and remote devices write the relay's
// status; routes, expiry and the client prefix map follow from its notifications.
#pragma once

#include "DhcpRelay/delegation/AllotmentClock.h"
#include "DhcpRelay/delegation/ClientPrefixMap.h"
#include "DhcpRelay/delegation/PDSyncSm.h"
#include "DhcpRelay/delegation/PdRoutes.h"
#include "DhcpRelay/delegation/PeerClock.h"
#include "DhcpRelay/delegation/PrefixDelegationPersistenceSm.h"

namespace Ip::Helper::DhcpRelay {

class PrefixDelegationSm : public Vek::Reactor {
 public:
  using Inputs = DelegationInputs;

  /// Where a message's client is.
  struct Client {
    Pelko::IntfId intfId;
    L3::VrfName vrf;
    /// The source of a request, or the peer-address of a Relay-Reply.
    Pelko::Ip6Addr clientAddr;
  };

  explicit PrefixDelegationSm(Inputs inputs);
  /// Bindings and routes stay for the next start.
  ~PrefixDelegationSm() override;

  /// Both take any message as it was received, envelopes included, with the `route6Install` of
  /// the client's interface, which the caller holds. Call them before the message is sent on, so
  /// that a crash loses no binding.
  void handleRelayReply(Fenna::ByteView message, Dhcp6RouteType setting, const Client& client);
  void handleRequest(Fenna::ByteView message, Dhcp6RouteType setting, const Client& client);

  void dumpState(const Moro::DumpContext& context, U32 indent) const;

 private:
  // PrefixDelegationSm.cpp: start, stop, and what every binding goes through.
  void discardHalfWrittenState();
  void watchBindings();
  void initializePdBindings();
  void processNewBinding(const Pelko::IntfId& intf, const PrefixBinding& binding, Side side);
  void syncBindings(const Pelko::IntfId& intf, Side side);
  void leaveOldVrf(const Pelko::IntfId& intf, const PrefixBinding& binding,
                   const PrefixBindingAttrs& previous);
  void handleLocalAdded(const Pelko::IntfId& intf, const PrefixBinding& binding);
  void handleLocalChanged(const Pelko::IntfId& intf, const PrefixBinding& binding,
                          const PrefixBindingAttrs& previous);
  void handleLocalRemoved(const Pelko::IntfId& intf, const PrefixBinding& binding);
  void handlePdTimeout(const Pelko::IntfId& intf, const PrefixBinding& binding);
  void doUpdateExpiryTime(const Pelko::IntfId& intf, const PrefixBinding& binding);

  // MlagPeerBindings.cpp
  void handlePeerAdded(const Pelko::IntfId& intf, const PrefixBinding& binding);
  void takePeerBinding(const Pelko::IntfId& intf, const PrefixBinding& binding);
  void handlePeerChanged(const Pelko::IntfId& intf, const PrefixBinding& binding,
                         const PrefixBindingAttrs& previous);
  void handlePeerRemoved(const Pelko::IntfId& intf, const PrefixBinding& binding);
  void handleFailover();
  void copyPeerBinding(IntfStatus& local, const PrefixBinding& binding) const;

  // BindingSettings.cpp
  void handleIntfConfig(const Pelko::IntfId& intf, const Fenna::Ptr<IntfConfig>& previous);
  void handleRouteInstall(const Pelko::IntfId& intf);
  void delIntfHostBindings(const Pelko::IntfId& intf) const;
  void syncIntfVrfBasisIs(const Pelko::IntfId& intf, const L3::VrfName& vrf) const;
  void handleClearPrefixBinding();
  void handleClearIntfAllPrefixBinding(const Pelko::IntfId& intf);

  // BindingVrfs.cpp
  void handleIp6IntfStatus(const Pelko::IntfId& intf);
  void handleIntfVrf(const Pelko::IntfId& intf);
  void updateVrfAndClearStaleBindings(const Pelko::IntfId& intf, const L3::VrfName& vrf) const;
  void handleRouteInputForVrf(const L3::VrfName& vrf);
  void handleIntfsInVrf(const L3::VrfName& vrf, const Pelko::IntfId& intf);

  struct IntfVrf {
    /// None until the interface's bindings have been checked against a VRF.
    std::optional<L3::VrfName> vrf;
    Vek::Watch l3Status;
  };

  const Inputs in_;
  Fenna::Ptr<AllotmentClock> allotmentClock_;
  const Fenna::Ptr<Routing::RouteInputForVrf> routeInputForVrf_ =
      Fenna::make<Routing::RouteInputForVrf>();
  Vek::Owned<Routing::RouteInputInitSm> routeInputInitSm_;
  Vek::Owned<PDSyncSm> pdSyncSm_;
  Vek::Owned<PrefixDelegationPersistenceSm> prefixDelegationPersistenceSm_;
  const Fenna::Ptr<BindingWatch> localBindings_ = Fenna::make<BindingWatch>(in_.dhcpRelayStatus);
  const Fenna::Ptr<BindingWatch> peerBindings_ = Fenna::make<BindingWatch>(in_.mlagDhcpRelayStatus);
  const BindingStore store_{in_, *localBindings_, *peerBindings_};
  const Fenna::Ptr<RouteGuard> guard_ = Fenna::make<RouteGuard>(in_);
  const PdRoutes routes_{in_, store_, *routeInputForVrf_, *guard_};
  ClientPrefixMap clientPrefixMap_{in_, store_};
  std::map<Pelko::IntfId, IntfVrf> intfVrf_;
  /// The MLAG peer's, as its bindings tell.
  PeerClock peerClock_;
  /// Set once the bindings found at the start have had their turn.
  bool initialized_ = false;
};

}  // namespace Ip::Helper::DhcpRelay
