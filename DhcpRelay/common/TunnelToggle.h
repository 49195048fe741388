// The feature toggle that the VXLAN relay shares with the DHCPv6 relay.
#pragma once

#include "platform/services/Toggles.h"

namespace Ip::Helper::DhcpRelay {

/// Whether replies may go back through a tunnel at all. Not for a packet path: keep the answer.
inline bool toggleDhcpRelayTunnelEncapRepliesEnabled() {
  return Flipset::getToggleState("DhcpLib.json", "DhcpRelayTunnelEncapReplies", true);
}

}  // namespace Ip::Helper::DhcpRelay
