// Every entity that the agent works with: those it binds in the state database, and its own.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "DhcpRelay/common/OwnAddresses.h"
#include "platform/runtime/TimerWheel.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpRelayHardware.h"
#include "platform/types/DhcpServer.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Dot1x.h"
#include "platform/types/Fhrp.h"
#include "platform/types/HostDhcpInfo.h"
#include "platform/types/Interface.h"
#include "platform/types/Ip.h"
#include "platform/types/IpLocking.h"
#include "platform/types/Mlag.h"
#include "platform/types/Routing.h"
#include "platform/types/System.h"
#include "platform/types/Vxlan.h"

namespace Ip::Helper::DhcpRelay {

/// A handle to const is one that the agent only reads.
struct AgentState {
  // Declared first because the default initializers below run in declaration order: at()
  // dereferences this handle for the bound members, and intfStatusManagerRoot is made from it. The
  // agent builds the struct as AgentState{.em = em}, so this is the one member that the caller
  // supplies, and it must not be empty.
  Fenna::Ptr<Vaultra::EntityManager> em;

  /// Converts to a handle of the entity at the path; an empty one if that is of another type.
  struct Binding {
    // T is deduced from the handle being initialized, so a member's declared type is also the type
    // looked up: dhcpRelayStatus asks for Status, ipStatus for const Ip::Status. A declaration
    // that does not match its path still compiles and shows only at run time, as an empty handle.
    template <class T>
    operator Fenna::Ptr<T>() const {
      return em.getEntity<T>(path);
    }
    // Borrowed, like the path: a Binding has to be converted while the manager and the path's
    // characters still exist. The initializers below do so at once, with string literals.
    const Vaultra::EntityManager& em;
    std::string_view path;
  };
  // Looks nothing up itself; that waits for the conversion, where the wanted type is known.
  Binding at(std::string_view path) const { return {*em, path}; }

  Fenna::Ptr<const Ip::Status> ipStatus = at("ip/status/");
  Fenna::Ptr<const Ip6::Status> ip6Status = at("ip6/status/");
  Fenna::Ptr<const Ip::AllVrfStatusLocal> allVrfStatus = at("ip/vrf/status/local");
  Fenna::Ptr<const Config> dhcpRelayConfig = at("ip/helper/dhcprelay/config");
  Fenna::Ptr<const CounterConfig> dhcpRelayCounterConfig = at("ip/helper/dhcprelay/counterConfig");
  // Not const, and widely shared: the selector, run control, the counters, both relays and
  // snooping are handed this one entity.
  Fenna::Ptr<Status> dhcpRelayStatus = at("ip/helper/dhcprelay/status");
  Fenna::Ptr<const MlagDhcpRelay::Status> mlagDhcpRelayStatus =
      at("ip/helper/dhcprelay/mlagStatus");
  Fenna::Ptr<PrefixDelegationSyncStatus> quonSyncDhcpRelayStatus =
      at("ip/helper/dhcprelay/quonSyncStatus");
  Fenna::Ptr<const Mlag::Status> mlagStatus = at("mlag/status");
  Fenna::Ptr<const Vek::Dir<ReqFloodDisableHwStatus>> hwDhcpRelayFloodRestrictStatusDir =
      at("ip/helper/dhcprelay/hardware/status");
  Fenna::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> fhrpVrMacStatus =
      at("routing/fhrp/vrMacStatus");
  Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputDir = at("routing6/vrf/input");
  Fenna::Ptr<Routing::VrfRouteInputSync> vrfRouteInputSync = at("routing/vrf/inputSync");
  Fenna::Ptr<Ip6::MulticastGroupsForApplications> ip6MulticastGroupsDhcpRelay =
      at("ip6/multicastGroups/application/dhcprelay");
  Fenna::Ptr<const Bridging::Config> bridgingConfig = at("bridging/config");
  Fenna::Ptr<const Bridging::VlanStatusDir> vlanStatusDir = at("bridging/vlan/status");
  Fenna::Ptr<const Bridging::DhcpSnooping::Config> dhcpSnoopingConfig =
      at("bridging/dhcpsnooping/config");
  Fenna::Ptr<const Bridging::DhcpSnooping::CounterConfig> dhcpSnoopingCounterConfig =
      at("bridging/dhcpsnooping/counterConfig");
  Fenna::Ptr<Bridging::DhcpSnooping::Status> dhcpSnoopingStatus =
      at("bridging/dhcpsnooping/status");
  Fenna::Ptr<const Vek::Dir<Bridging::DhcpSnooping::HwStatus>> hwDhcpSnoopingStatusDir =
      at("bridging/dhcpsnooping/hardware/status");
  Fenna::Ptr<const DhcpServer::VrfConfigDir> dhcpServerVrfConfig = at("dhcpServer/vrf/config");
  Fenna::Ptr<const DhcpServer::VrfStatusDir> dhcpServerVrfStatus = at("dhcpServer/vrf/status");
  Fenna::Ptr<const Bridging::DhcpSnooping::Dhcp6Config> dhcp6SnoopingConfig =
      at("bridging/dhcpsnooping/dhcp6Config");
  // Has the same type as its DHCPv4 counterpart, as do the DHCPv6 status and hardware handles
  // below, so a swapped path would compile and bind the other family's entity.
  Fenna::Ptr<const Bridging::DhcpSnooping::CounterConfig> dhcp6SnoopingCounterConfig =
      at("bridging/dhcpsnooping/dhcp6CounterConfig");
  Fenna::Ptr<Bridging::DhcpSnooping::Status> dhcp6SnoopingStatus =
      at("bridging/dhcpsnooping/dhcp6Status");
  Fenna::Ptr<const Vek::Dir<Bridging::DhcpSnooping::HwStatus>> hwDhcp6SnoopingStatusDir =
      at("bridging/dhcpsnooping/hardware/dhcp6Status");
  Fenna::Ptr<Bridging::DhcpSnooping::TrapStatus> dhcpTrapStatus = at("bridging/dhcpsnooping/trap");
  Fenna::Ptr<Bridging::DhcpSnooping::TrapStatus> dhcp6TrapStatus =
      at("bridging/dhcpsnooping/dhcp6Trap");
  Fenna::Ptr<const IpLocking::EnabledVlanStatus> ipLockingEnabledVlanStatus =
      at("iplocking/vlanStatus");
  Fenna::Ptr<const IpLocking::IpLockingStatus> ipLockingStatus = at("iplocking/ipLockingStatus");
  Fenna::Ptr<const Interface::VlanIntfStatusDir> vlanIntfStatusDir =
      at("interface/status/eth/vlan");
  Fenna::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir = at("interface/status/eth/vxlan");
  Fenna::Ptr<const Interface::AllIntfStatusDir> allIntfStatusDir = at("interface/status/all");
  Fenna::Ptr<const EntityMib::Status> entityMibStatus = at("hardware/entmib");
  Fenna::Ptr<const Dot1x::Dot1xProfilingDhcpInput> dot1xProfilingDhcpInput =
      at("dot1x/profilingDhcpInput");
  Fenna::Ptr<DhcpLib::HostDhcpInfoTable> hostDhcpInfoTable = at("bridging/dhcpsnooping/hostInfo");
  Fenna::Ptr<const Shoal::Bridging::Status> bridgingStatus = at("bridging/status");
  Fenna::Ptr<const System::NetStatus> sysNetStatus = at("sys/net/status");

  // Both relays are handed this root, whereas run control and snooping get just the default
  // namespace's manager, which the next member takes from it. The two must therefore keep this
  // order.
  Fenna::Ptr<Interface::NetNsIntfStatusManagerRoot> intfStatusManagerRoot =
      Fenna::make<Interface::NetNsIntfStatusManagerRoot>(em);
  /// That of the default namespace.
  Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager =
      intfStatusManagerRoot->intfStatusManagerIs(Pelko::NamespaceName::defaultNamespace());
  Fenna::Ptr<const Moro::TimerWheel> timerWheel = Fenna::make<Moro::TimerWheel>(1000);
  // Kept in the agent's memory, not bound to a path. The relays, snooping, run control and the
  // counters' machine must all hold this same entity for the totals to agree.
  Fenna::Ptr<CounterStatus> counterStatus = Fenna::make<CounterStatus>();
  // Producer and consumer have to share one entity, since a consumer reacts to the very queue that
  // the producer fills. Snooping and run control get the queues of both families, each relay only
  // those of its own.
  Fenna::Ptr<DhcpPacketQueues> dhcpPacketQueues = Fenna::make<DhcpPacketQueues>("DhcpPacketQueues");
  Fenna::Ptr<DhcpPacketQueues> dhcp6PacketQueues =
      Fenna::make<DhcpPacketQueues>("Dhcp6PacketQueues");
  // A type of its own, so that the raw dhcpRelayConfig, a plain Config, cannot be passed where the
  // effective configuration is expected.
  Fenna::Ptr<ShadowConfig> dhcpRelayShadowConfig = Fenna::make<ShadowConfig>();
  // Both collection types are aliases of IntfsWithDhcpServer, so the compiler accepts one in place
  // of the other; only the member names keep the families apart.
  Fenna::Ptr<IntfsWithDhcpServerv4> intfCollectionv4 = Fenna::make<IntfsWithDhcpServerv4>();
  Fenna::Ptr<IntfsWithDhcpServerv6> intfCollectionv6 = Fenna::make<IntfsWithDhcpServerv6>();
  // Has to stay below ipStatus and ip6Status, whose handles its initializer reads.
  Fenna::Ptr<const OwnAddresses> ownAddresses = Fenna::make<OwnAddresses>(ipStatus, ip6Status);
};

}  // namespace Ip::Helper::DhcpRelay
