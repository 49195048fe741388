// The socket filter that picks DHCP out of a tunnel's traffic, so that the rest of it never leaves
// the kernel.
#pragma once

#include "platform/net/Network.h"

namespace Host {

/// Passes the unfragmented VXLAN packets to `udpPort`, over either family, whose inner frame goes
/// to a DHCP port behind at most two tags. Frames for another host's MAC address do not pass.
Pelko::SockFilterProgram vxlanDhcpFilter(Pelko::Port udpPort);

}  // namespace Host
