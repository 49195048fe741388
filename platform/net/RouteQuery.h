// The kernel's route messages: queries for the way to a destination, and the notices of changes.
// The kernel's RouteSource speaks them over a route socket; tests script the socket's replies.
#pragma once

#include <unordered_map>

#include "platform/net/Network.h"

namespace Pelko {

/// The sequence number of the next query.
extern U32 routeQuerySequence;

/// The devices of next-hop objects, by id, as far as they have been asked.
using NextHops = std::unordered_map<U32, std::vector<U32>>;

/// Asks over `socket` how the kernel routes `destination`. The members of a next-hop group are
/// asked once, and kept in `nextHops`. None when the kernel does not answer.
std::optional<Way> askRoute(NetlinkSocket& socket, const IpGenAddr& destination, bool choose,
                            NextHops& nextHops);

/// Hands `changed` what each notice of `datagram` may change.
void readRouteNotices(Fenna::ByteView datagram, const RouteListener& changed);

/// The multicast groups of the notices that readRouteNotices reads.
std::span<const U32> routeNoticeGroups();

}  // namespace Pelko
