// The addresses of a cable network's CCAP cores, which remote PHY devices learn from sub-option 61
// of the CableLabs vendor-specific option.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/net/Pkt.h"

namespace Ip::Helper::DhcpRelay {

/// Writes the interface's cores into the Advertise or Reply that the packet holds, in however many
/// Relay-Replies, in place of any that the server named. Any other message stays as it is, and so
/// does one whose vendor option is malformed or that would grow too long.
void searchAndSetCcapCoresInPkt(Pelko::Pkt& pkt, const IntfConfig& intfConfig);

}  // namespace Ip::Helper::DhcpRelay
