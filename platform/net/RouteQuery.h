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

/// The routing tables that a lookup in the namespace may read: local, main and default, and each
/// table that a rule looks up. A route notice of another table changes no answer.
struct ReadTables {
  /// Any table may be read: a rule finds its table by a device, or the rules could not be read.
  bool all = true;
  /// Sorted, without repeats.
  std::vector<U32> ids;

  bool reads(U32 table) const { return all || std::ranges::binary_search(ids, table); }
};

/// Reads the rules over `socket`. Every table when the kernel does not answer in full, or when the
/// rules changed while they were read.
ReadTables readTables(NetlinkSocket& socket);

/// A filter for the notice socket that drops, in the kernel, the route notices of a table that is
/// not read, and passes every other message: those that name their table in an attribute alone
/// (an id above 255) are judged by readRouteNotices.
SockFilterProgram routeNoticeFilter(const ReadTables& tables);

/// Hands `changed` what each notice of `datagram` may change; a route notice of a table that
/// `tables` does not read changes nothing.
void readRouteNotices(Fenna::ByteView datagram, const RouteListener& changed,
                      const ReadTables& tables = {});

/// The multicast groups of the notices that readRouteNotices reads.
std::span<const U32> routeNoticeGroups();

/// The error that an NLMSG_ERROR carries, as a positive errno, or 0 for an acknowledgement. None
/// for a number that the kernel does not send.
inline std::optional<int> errorNumber(int error) {
  constexpr int kMostErrno = 4095;
  if (error > 0 || error < -kMostErrno) return std::nullopt;
  return -error;
}

/// A sequence number that no other process can foresee, so that none can queue an answer for it.
U32 unforeseeableSequence();

/// Route messages passed over since the start: from another sender than the kernel, or not an
/// answer to the question asked.
U64 foreignRouteMessages();
/// Counts one.
void foreignRouteMessageSeen();

}  // namespace Pelko
