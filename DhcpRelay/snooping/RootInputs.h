// Every entity that snooping works with.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "DhcpRelay/common/OwnAddresses.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpServer.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Dot1x.h"
#include "platform/types/Fhrp.h"
#include "platform/types/HostDhcpInfo.h"
#include "platform/types/Interface.h"
#include "platform/types/Ip.h"
#include "platform/types/IpLocking.h"
#include "platform/types/System.h"

namespace Bridging::DhcpSnooping {

struct RootInputs {
  Fenna::Ptr<const Config> dhcpSnoopingConfig;
  Fenna::Ptr<const Dhcp6Config> dhcp6SnoopingConfig;
  Fenna::Ptr<const CounterConfig> dhcpSnoopingCounterConfig;
  Fenna::Ptr<const CounterConfig> dhcp6SnoopingCounterConfig;
  Fenna::Ptr<Status> dhcpSnoopingStatus;
  Fenna::Ptr<Status> dhcp6SnoopingStatus;
  Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> dhcpPacketQueues;
  Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> dhcp6PacketQueues;
  /// The relay's, which count the replies that it hands to snooping.
  Fenna::Ptr<Ip::Helper::DhcpRelay::CounterStatus> counterStatus;
  Fenna::Ptr<const Ip::Helper::DhcpRelay::ShadowConfig> dhcpRelayShadowConfig;
  Fenna::Ptr<Ip::Helper::DhcpRelay::Status> dhcpRelayStatus;
  Fenna::Ptr<const DhcpServer::VrfConfigDir> dhcpServerVrfConfig;
  Fenna::Ptr<const DhcpServer::VrfStatusDir> dhcpServerVrfStatus;
  Fenna::Ptr<const IpLocking::EnabledVlanStatus> ipLockingEnabledVlanStatus;
  Fenna::Ptr<const Bridging::Config> bridgingConfig;
  Fenna::Ptr<const Shoal::Bridging::Status> bridgingStatus;
  Fenna::Ptr<const Bridging::VlanStatusDir> vlanStatusDir;
  Fenna::Ptr<const Interface::VlanIntfStatusDir> vlanIntfStatusDir;
  Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager;
  Fenna::Ptr<const System::NetStatus> sysNetStatus;
  Fenna::Ptr<const Dot1x::Dot1xProfilingDhcpInput> dot1xProfilingDhcpInput;
  Fenna::Ptr<DhcpLib::HostDhcpInfoTable> hostDhcpInfoTable;
  Fenna::Ptr<const Vek::Dir<HwStatus>> hwDhcpSnoopingStatusDir;
  Fenna::Ptr<const Vek::Dir<HwStatus>> hwDhcp6SnoopingStatusDir;
  Fenna::Ptr<TrapStatus> dhcpTrapStatus;
  Fenna::Ptr<TrapStatus> dhcp6TrapStatus;
  Fenna::Ptr<const Ip::Status> ipStatus;
  Fenna::Ptr<const Ip6::Status> ip6Status;
  Fenna::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> fhrpVrMacStatus;
  Fenna::Ptr<const Ip::Helper::DhcpRelay::OwnAddresses> ownAddresses;
  Fenna::Ptr<const Ip::Helper::DhcpRelay::IntfsWithDhcpServerv4> intfCollectionv4;
  Fenna::Ptr<const Ip::Helper::DhcpRelay::IntfsWithDhcpServerv6> intfCollectionv6;
};

}  // namespace Bridging::DhcpSnooping
