// The kernel's route messages: queries for the way of a send, and the notices of changes. The
// kernel's RouteSource speaks them over route sockets; tests and fuzzers script the replies.
//
// Only the kernel answers: a query goes out with a sequence number that no one can foresee, and
// its answer must come from port id 0, carry that number, be of the kind asked for and name the
// destination asked about. Anything else is passed over and counted; an answer that cannot be read
// whole answers nothing.
#pragma once

#include <unordered_map>

#include "platform/net/Network.h"

namespace Pelko {

/// The devices and members of next-hop objects, by id, as far as they have been asked.
struct NextHopObject {
  std::vector<U32> devices;
  /// The object itself and, for a group, its members.
  std::vector<U32> ids;
};
using NextHops = std::unordered_map<U32, NextHopObject>;

/// Asks over `socket` how the kernel routes `question`. The members of a next-hop group are asked
/// once, and kept in `nextHops`. None when the kernel does not answer, in full, every query.
std::optional<Way> askRoute(NetlinkSocket& socket, const RouteQuestion& question, bool choose,
                            NextHops& nextHops);

/// Hands `changed` what each notice of `datagram` may change.
void readRouteNotices(Fenna::ByteView datagram, const RouteListener& changed);

/// The multicast groups of the notices that readRouteNotices reads.
std::span<const U32> routeNoticeGroups();

/// A sequence number that no other process can foresee, so that none can queue an answer for it.
U32 unforeseeableSequence();

/// Route messages passed over since the start: from another sender than the kernel, or not an
/// answer to the question asked.
U64 foreignRouteMessages();
/// Counts one.
void foreignRouteMessageSeen();

}  // namespace Pelko
