// The entities that carry derived state from one part of the agent to another.
#pragma once

#include "platform/runtime/Reactor.h"
#include "platform/types/DhcpRelayConfig.h"
#include "platform/types/DhcpRelayStatus.h"

namespace Ip::Helper::DhcpRelay {

inline constexpr const char* kTraceHandle = "DhcpRelayAgent";

/// The effective configuration: each interface's member holds the servers that it really uses,
/// its own or the global ones. Nothing outside shadow/ reads the raw configuration.
class ShadowConfig : public Config {};

/// The interfaces that have at least one effective server of a family.
class IntfsWithDhcpServer : public Vek::Entity {
  VEK_ENTITY(IntfsWithDhcpServer);
  VEK_SET(Pelko::IntfId, activeInterface);
};
using IntfsWithDhcpServerv4 = IntfsWithDhcpServer;
using IntfsWithDhcpServerv6 = IntfsWithDhcpServer;

/// One interface's DHCPv4 servers, host names resolved. The value counts the configuration
/// entries that yield the server, and is never 0.
class IntfServerIp : public Vek::Entity {
  VEK_MEMBER(IntfServerIp, Pelko::IntfId, intfId);
  VEK_MAP(VrfIpSrcIntfSrcIp, U32, serverIp);
};

class IntfServerIpDir : public Vek::Entity {
  VEK_ENTITY(IntfServerIpDir);
  VEK_COLLECTION(Pelko::IntfId, IntfServerIp, drIntfServerIp);
};

}  // namespace Ip::Helper::DhcpRelay

namespace DhcpRelayCommon {
using Ip::Helper::DhcpRelay::kTraceHandle;
}  // namespace DhcpRelayCommon

namespace Bridging::DhcpSnooping {

inline constexpr const char* kTraceHandle = "DhcpSnoopingSm";

/// The ports on which DHCP is captured, each with the number of snooped VLANs that need it.
class DhcpSnoopingIntfDir : public Vek::Entity {
  VEK_ENTITY(DhcpSnoopingIntfDir);
  VEK_MAP(Pelko::IntfId, U32, intf);

  /// Both return the new count. A port stays at count 0 until intfDel removes it.
  U32 intfInc(const Pelko::IntfId& port, U32 amount) {
    const U32 count = intf(port) + amount;
    intfIs(port, count);
    return count;
  }
  U32 intfDec(const Pelko::IntfId& port, U32 amount) { return intfInc(port, -amount); }
};

}  // namespace Bridging::DhcpSnooping
