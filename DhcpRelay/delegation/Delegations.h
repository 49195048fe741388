// Reads what a DHCPv6 Reply hands out, or a Release gives back (RFC 8415, sections 21.4 to 21.6,
// 21.21 and 21.22). What is malformed is skipped.
#pragma once

#include "platform/dhcp/MessageTypes.h"
#include "platform/net/Address.h"
#include "platform/types/DhcpRelayConfig.h"

namespace Ip::Helper::DhcpRelay {

struct Delegation {
  /// An address is a /128.
  Pelko::Ip6Prefix prefix;
  U32 iaid = 0;
  U32 validLifeTime = 0;
};

struct Delegations {
  /// Empty without a Client Identifier. A DUID-LLT's time is zeroed, so that a client stays the
  /// same when it makes its DUID anew.
  Fenna::Bytes duid;
  /// In the order of the message.
  std::vector<Delegation> items;
};

/// `wanted` is Reply or Release, and may lie within any number of relay messages of its direction.
/// None when the message is another, or has no identity association that `routeType` takes.
std::optional<Delegations> parseMsgForRouteInstall(Fenna::ByteView bytes,
                                                   DhcpLib::Dhcp6MsgType wanted,
                                                   Dhcp6RouteType routeType);

}  // namespace Ip::Helper::DhcpRelay
