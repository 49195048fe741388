// Every path of the state database, with its type and its writer.
#include "platform/runtime/Reflect.h"
#include "platform/services/EntityManager.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpRelayConfig.h"
#include "platform/types/DhcpRelayHardware.h"
#include "platform/types/DhcpRelayStatus.h"
#include "platform/types/DhcpServer.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Dot1x.h"
#include "platform/types/Fabric.h"
#include "platform/types/Fhrp.h"
#include "platform/types/HostDhcpInfo.h"
#include "platform/types/Interface.h"
#include "platform/types/Ip.h"
#include "platform/types/IpLocking.h"
#include "platform/types/KernelNetInfo.h"
#include "platform/types/Mlag.h"
#include "platform/types/Routing.h"
#include "platform/types/System.h"
#include "platform/types/Vxlan.h"

namespace Vaultra {

std::span<const PathInfo> statePaths() {
  namespace Relay = Ip::Helper::DhcpRelay;
  namespace Snooping = Bridging::DhcpSnooping;
  using enum Writer;
  using Vek::Dir, Vek::schemaOf;

  // What the relay and snooping depend on comes before their configuration.
  // clang-format off
  static const PathInfo paths[] = {
    {"kni/ns/*/status",                            schemaOf<KernelNetInfo::Status>(),                 host},
    {"interface/status/all",                       schemaOf<Interface::AllIntfStatusDir>(),           host},
    {"interface/status/local",                     schemaOf<Interface::AllIntfStatusLocalDir>(),      host},
    {"ip/vrf/status/local",                        schemaOf<Ip::AllVrfStatusLocal>(),                 host},
    {"fabric/switches",                            schemaOf<Fabric::Switches>(),                      host},

    {"sys/net/status",                             schemaOf<System::NetStatus>(),                     mirror},
    {"hardware/entmib",                            schemaOf<EntityMib::Status>(),                     mirror},
    {"interface/status/eth/vlan",                  schemaOf<Interface::VlanIntfStatusDir>(),          mirror},
    {"ip/status",                                  schemaOf<Ip::Status>(),                            mirror},
    {"ip6/status",                                 schemaOf<Ip6::Status>(),                           mirror},
    {"bridging/config",                            schemaOf<Bridging::Config>(),                      mirror},
    {"bridging/vlan/status",                       schemaOf<Bridging::VlanStatusDir>(),               mirror},
    {"bridging/status",                            schemaOf<Shoal::Bridging::Status>(),               mirror},
    {"bridging/dhcpsnooping/hardware/status",      schemaOf<Dir<Snooping::HwStatus>>(),               mirror},
    {"bridging/dhcpsnooping/hardware/dhcp6Status", schemaOf<Dir<Snooping::HwStatus>>(),               mirror},
    {"ip/helper/dhcprelay/hardware/status",        schemaOf<Dir<Relay::ReqFloodDisableHwStatus>>(),   mirror},

    {"interface/status/eth/vxlan",                 schemaOf<Vxlan::VtiStatusDir>(),                   document},
    {"routing/fhrp/vrMacStatus",                   schemaOf<Routing::Fhrp::VirtualRouterMacStatus>(), document},
    {"iplocking/vlanStatus",                       schemaOf<IpLocking::EnabledVlanStatus>(),          document},
    {"iplocking/ipLockingStatus",                  schemaOf<IpLocking::IpLockingStatus>(),            document},
    {"dhcpServer/vrf/config",                      schemaOf<DhcpServer::VrfConfigDir>(),              document},
    {"dhcpServer/vrf/status",                      schemaOf<DhcpServer::VrfStatusDir>(),              document},
    {"dot1x/profilingDhcpInput",                   schemaOf<Dot1x::Dot1xProfilingDhcpInput>(),        document},
    {"mlag/status",                                schemaOf<Mlag::Status>(),                          document},
    {"ip/helper/dhcprelay/config",                 schemaOf<Relay::Config>(),                         document},
    {"ip/helper/dhcprelay/counterConfig",          schemaOf<Relay::CounterConfig>(),                  document},
    {"ip/helper/dhcprelay/mlagStatus",             schemaOf<MlagDhcpRelay::Status>(),                 document},
    {"bridging/dhcpsnooping/config",               schemaOf<Snooping::Config>(),                      document},
    {"bridging/dhcpsnooping/counterConfig",        schemaOf<Snooping::CounterConfig>(),               document},
    {"bridging/dhcpsnooping/dhcp6Config",          schemaOf<Snooping::Dhcp6Config>(),                 document},
    {"bridging/dhcpsnooping/dhcp6CounterConfig",   schemaOf<Snooping::CounterConfig>(),               document},

    {"ip/helper/dhcprelay/status",                 schemaOf<Relay::Status>(),                         agent},
    {"ip/helper/dhcprelay/quonSyncStatus",         schemaOf<Relay::PrefixDelegationSyncStatus>(),     agent},
    {"ip/helper/dhcprelay/syncReleases",           schemaOf<Relay::SyncReleases>(),                   agent},
    {"bridging/dhcpsnooping/status",               schemaOf<Snooping::Status>(),                      agent},
    {"bridging/dhcpsnooping/dhcp6Status",          schemaOf<Snooping::Status>(),                      agent},
    {"bridging/dhcpsnooping/trap",                 schemaOf<Snooping::TrapStatus>(),                  agent},
    {"bridging/dhcpsnooping/dhcp6Trap",            schemaOf<Snooping::TrapStatus>(),                  agent},
    {"bridging/dhcpsnooping/hostInfo",             schemaOf<DhcpLib::HostDhcpInfoTable>(),            agent},
    {"routing6/vrf/input",                         schemaOf<Dir<Routing::VrfRouteInputs>>(),          agent},
    {"routing/vrf/inputSync",                      schemaOf<Routing::VrfRouteInputSync>(),            agent},
    {"ip6/multicastGroups/application/dhcprelay",  schemaOf<Ip6::MulticastGroupsForApplications>(),   agent},
  };
  // clang-format on
  return paths;
}

}  // namespace Vaultra
