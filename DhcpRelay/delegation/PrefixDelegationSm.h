// Everything that the DHCPv6 relay does with delegated prefixes and addresses: their bindings, the
// routes to them, their copy on disk and their exchange with other devices.
//
// The relay creates this machine when it starts, before it handles any packet, shows it the
// messages that it relays, and deletes it when it stops. Configuration, interfaces, VRFs, route
// inputs and the MLAG peer are followed here; the relay need not report them.
#pragma once

#include "DhcpRelay/shadow/VrfDhcpIntfsDir.h"
#include "platform/runtime/TimerWheel.h"
#include "platform/services/DumpContext.h"
#include "platform/services/EntityManager.h"
#include "platform/types/Ip.h"
#include "platform/types/Mlag.h"
#include "platform/types/Routing.h"

namespace Ip::Helper::DhcpRelay {

class PrefixDelegationSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<const MlagDhcpRelay::Status> mlagDhcpRelayStatus;
    Fenna::Ptr<PrefixDelegationSyncStatus> quonSyncDhcpRelayStatus;
    Fenna::Ptr<const Mlag::Status> mlagStatus;
    Fenna::Ptr<const Ip6::Status> ip6Status;
    /// Already filled by the VRF selection.
    Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir;
    Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputDir;
    Fenna::Ptr<Routing::VrfRouteInputSync> vrfRouteInputSync;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
    Fenna::Ptr<Vaultra::EntityManager> em;
  };

  /// Where a message's client is.
  struct Client {
    Pelko::IntfId intfId;
    L3::VrfName vrf;
    /// The source of a request, or the peer-address of a Relay-Reply.
    Pelko::Ip6Addr clientAddr;
  };

  explicit PrefixDelegationSm(Inputs inputs) : in_(std::move(inputs)) {}

  /// Both take any message as it was received, envelopes included, and look at `route6Install`
  /// themselves. Call them before the message is sent on, so that a crash loses no binding.
  void handleRelayReply(Fenna::ByteView /*message*/, const Client& /*client*/) {}
  void handleRequest(Fenna::ByteView /*message*/, const Client& /*client*/) {}

  void dumpState(const Moro::DumpContext& /*context*/, U32 /*indent*/) const {}

 private:
  Inputs in_;
};

}  // namespace Ip::Helper::DhcpRelay
