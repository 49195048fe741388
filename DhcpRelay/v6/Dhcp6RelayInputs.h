// The entities that the DHCPv6 relay reads and writes.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "DhcpRelay/common/OwnAddresses.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Ip.h"
#include "platform/types/Mlag.h"
#include "platform/types/Routing.h"
#include "platform/types/System.h"

namespace Ip::Helper::DhcpRelay {

// DhcpRelaySmv6 takes this by value, keeps it as a const member, and copies single pointers from
// it into the inputs of the machines it builds. Through a pointer to const an entity is only read.
struct Dhcp6RelayInputs {
  Fenna::Ptr<Interface::NetNsIntfStatusManagerRoot> intfStatusManagerRoot;
  Fenna::Ptr<const Ip::AllVrfStatusLocal> allVrfStatus;
  // Gives an interface's VRF and addresses. The relay takes an interface without an entry to be in
  // the default VRF and to have no address.
  Fenna::Ptr<const Ip6::Status> ip6Status;
  Fenna::Ptr<const OwnAddresses> ownAddresses;
  Fenna::Ptr<const MlagDhcpRelay::Status> mlagDhcpRelayStatus;
  Fenna::Ptr<PrefixDelegationSyncStatus> quonSyncDhcpRelayStatus;
  Fenna::Ptr<const Mlag::Status> mlagStatus;
  Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputDir;
  Fenna::Ptr<Routing::VrfRouteInputSync> vrfRouteInputSync;
  // Changed through one McastRecords that the machines of all VRFs share, so that their
  // memberships are counted together.
  Fenna::Ptr<Ip6::MulticastGroupsForApplications> ip6MulticastGroupsDhcpRelay;
  Fenna::Ptr<const Bridging::DhcpSnooping::Status> dhcp6SnoopingStatus;
  // Not const, because taking a record out changes the queue.
  Fenna::Ptr<DhcpPacketQueues> dhcp6PacketQueues;
  Fenna::Ptr<const EntityMib::Status> entityMibStatus;
  Fenna::Ptr<const System::NetStatus> sysNetStatus;
  Fenna::Ptr<const IntfsWithDhcpServerv6> intfCollectionv6;
  Fenna::Ptr<Status> dhcpRelayStatus;
  Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
  Fenna::Ptr<CounterStatus> counterStatus;
  Fenna::Ptr<Vaultra::EntityManager> em;
};

}  // namespace Ip::Helper::DhcpRelay
