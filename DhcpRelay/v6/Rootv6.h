// The root of the DHCPv6 relay.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "platform/services/DumpContext.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Ip.h"
#include "platform/types/Mlag.h"
#include "platform/types/Routing.h"
#include "platform/types/System.h"

namespace Ip::Helper::DhcpRelay {

class Rootv6 : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<Interface::NetNsIntfStatusManagerRoot> intfStatusManagerRoot;
    Fenna::Ptr<const Ip::AllVrfStatusLocal> allVrfStatus;
    Fenna::Ptr<const Ip6::Status> ip6Status;
    Fenna::Ptr<const Ip::Status> ipStatus;
    Fenna::Ptr<const MlagDhcpRelay::Status> mlagDhcpRelayStatus;
    Fenna::Ptr<PrefixDelegationSyncStatus> quonSyncDhcpRelayStatus;
    Fenna::Ptr<const Mlag::Status> mlagStatus;
    Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputDir;
    Fenna::Ptr<Routing::VrfRouteInputSync> vrfRouteInputSync;
    Fenna::Ptr<Ip6::MulticastGroupsForApplications> ip6MulticastGroupsDhcpRelay;
    Fenna::Ptr<Bridging::DhcpSnooping::Status> dhcp6SnoopingStatus;
    Fenna::Ptr<DhcpPacketQueues> dhcp6PacketQueues;
    Fenna::Ptr<const EntityMib::Status> entityMibStatus;
    Fenna::Ptr<const System::NetStatus> sysNetStatus;
    Fenna::Ptr<const Bridging::Config> bridgingConfig;
    Fenna::Ptr<const IntfsWithDhcpServerv6> intfCollectionv6;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<CounterStatus> counterStatus;
    Fenna::Ptr<Vaultra::EntityManager> em;
  };

  explicit Rootv6(Inputs inputs) : in_(std::move(inputs)) {}

  void dumpState(const Moro::DumpContext& /*context*/, U32 /*indent*/) const {}

 private:
  Inputs in_;
};

}  // namespace Ip::Helper::DhcpRelay
