#include "platform/net/RouteQuery.h"

#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "platform/runtime/Trace.h"

namespace Pelko {

U32 routeQuerySequence = 999;

namespace {

struct RouteQuery {
  nlmsghdr header;
  rtmsg route;
  rtattr destination;
  std::array<U8, 16> address;
};

struct NextHopQuery {
  nlmsghdr header;
  nhmsg nextHop;
  rtattr idHeader;
  U32 id;
};

constexpr std::size_t kRouteAttributesOffset = offsetof(RouteQuery, destination);
constexpr std::size_t kNextHopAttributesOffset = offsetof(NextHopQuery, idHeader);
// Room for a multipath route of some hundred next hops.
constexpr std::size_t kReplyBytes = 8192;

constexpr std::array<U32, 8> kNoticeGroups = {
    RTNLGRP_LINK,       RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV4_RULE,
    RTNLGRP_IPV6_ROUTE, RTNLGRP_IPV6_IFADDR, RTNLGRP_IPV6_RULE,  RTNLGRP_NEXTHOP};

template <class T>
T front(Fenna::ByteView bytes) {
  T value{};
  if (bytes.size() >= sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

Fenna::ByteView skip(Fenna::ByteView bytes, std::size_t length) {
  return bytes.subspan(std::min<std::size_t>(NLMSG_ALIGN(length), bytes.size()));
}

/// Calls `visit(type, data)` for each attribute.
template <class Visit>
void forEachAttribute(Fenna::ByteView attributes, Visit visit) {
  for (auto attr = front<rtattr>(attributes);
       attr.rta_len >= sizeof attr && attr.rta_len <= attributes.size();
       attr = front<rtattr>(attributes = skip(attributes, attr.rta_len))) {
    visit(attr.rta_type, attributes.first(attr.rta_len).subspan(sizeof attr));
  }
}

/// Calls `visit(header, message)` for each message of a datagram.
template <class Visit>
void forEachMessage(Fenna::ByteView datagram, Visit visit) {
  for (auto header = front<nlmsghdr>(datagram);
       header.nlmsg_len >= sizeof header && header.nlmsg_len <= datagram.size();
       header = front<nlmsghdr>(datagram = skip(datagram, header.nlmsg_len))) {
    visit(header, datagram.first(header.nlmsg_len));
  }
}

struct Answer {
  bool unicast = false;
  unsigned outputInterfaces = 0;
  U32 ifIndex = 0;
  /// Those of the next hops of a multipath route, which has no output interface of its own.
  std::vector<U32> nextHops;
  /// A next-hop object, which names the route's next hops where the route does not.
  U32 nextHopId = 0;
};

Fenna::ByteView skipNextHop(Fenna::ByteView bytes, std::size_t length) {
  return bytes.subspan(std::min<std::size_t>(RTNH_ALIGN(length), bytes.size()));
}

void readNextHops(Fenna::ByteView hops, Answer& answer) {
  for (auto hop = front<rtnexthop>(hops); hop.rtnh_len >= sizeof hop && hop.rtnh_len <= hops.size();
       hop = front<rtnexthop>(hops = skipNextHop(hops, hop.rtnh_len))) {
    answer.nextHops.push_back(U32(hop.rtnh_ifindex));
  }
}

/// Sends `query`, and hands `read` each message of the reply to it. False when the kernel gives
/// none.
template <class Query, class Read>
bool exchange(NetlinkSocket& socket, Query& query, Read read) {
  const U32 sequence = query.header.nlmsg_seq = routeQuerySequence++;
  if (const int error =
          socket.send({reinterpret_cast<const U8*>(&query), query.header.nlmsg_len})) {
    TRACE(2, "Error in sendmsg for netlink socket {}: {}", socket.descriptor(), strerror(error));
    return false;
  }
  for (;;) {
    std::array<U8, kReplyBytes> reply;
    const auto length = socket.receive(reply);
    if (!length) {
      TRACE(2, "Error in recvmsg for netlink socket {}", socket.descriptor());
      return false;
    }
    // A datagram that holds nothing but replies to earlier queries is passed over; one that cannot
    // be read answers nothing.
    bool stale = false;
    bool matched = false;
    forEachMessage(std::span(reply).first(*length), [&](const nlmsghdr& header, auto message) {
      if (header.nlmsg_seq != sequence) {
        TRACE(2, "got sequence number mismatch, expecting {} saw {}", sequence, header.nlmsg_seq);
        stale = true;
        return;
      }
      matched = true;
      // An error quotes the query, and holds no answer.
      if (header.nlmsg_type != NLMSG_ERROR) read(message);
    });
    if (matched || !stale) return true;
  }
}

std::optional<Answer> ask(NetlinkSocket& socket, const IpGenAddr& destination, U32 flags) {
  const Fenna::ByteView address = destination.bytes();
  RouteQuery query{
      .header = {U32(offsetof(RouteQuery, address) + address.size()), RTM_GETROUTE, NLM_F_REQUEST},
      .route = {.rtm_family = U8(destination.isV6() ? AF_INET6 : AF_INET), .rtm_flags = flags},
      .destination = {U16(sizeof(rtattr) + address.size()), RTA_DST}};
  std::copy(address.begin(), address.end(), query.address.begin());
  Answer answer;
  const bool answered = exchange(socket, query, [&](Fenna::ByteView message) {
    answer.unicast = front<rtmsg>(message.subspan(sizeof(nlmsghdr))).rtm_type == RTN_UNICAST;
    forEachAttribute(skip(message, kRouteAttributesOffset), [&](U16 type, Fenna::ByteView data) {
      if (type == RTA_MULTIPATH) readNextHops(data, answer);
      if (type == RTA_NH_ID) answer.nextHopId = front<U32>(data);
      if (type != RTA_OIF) return;
      ++answer.outputInterfaces;
      answer.ifIndex = front<U32>(data);
    });
  });
  if (!answered) return std::nullopt;
  return answer;
}

/// The devices of a next-hop object: its own, or those of the members of a group.
std::vector<U32> nextHopDevices(NetlinkSocket& socket, U32 id, NextHops& nextHops, bool member) {
  if (const auto known = nextHops.find(id); known != nextHops.end()) return known->second;
  NextHopQuery query{.header = {sizeof(NextHopQuery), RTM_GETNEXTHOP, NLM_F_REQUEST},
                     .idHeader = {sizeof(rtattr) + sizeof(U32), NHA_ID},
                     .id = id};
  std::vector<U32> devices;
  std::vector<U32> members;
  exchange(socket, query, [&](Fenna::ByteView message) {
    forEachAttribute(skip(message, kNextHopAttributesOffset), [&](U16 type, Fenna::ByteView data) {
      if (type == NHA_OIF) devices.push_back(front<U32>(data));
      if (type != NHA_GROUP) return;
      for (; data.size() >= sizeof(nexthop_grp); data = data.subspan(sizeof(nexthop_grp))) {
        members.push_back(front<nexthop_grp>(data).id);
      }
    });
  });
  // A group's members are never groups.
  for (const U32 each : member ? std::vector<U32>{} : members) {
    for (const U32 device : nextHopDevices(socket, each, nextHops, true)) {
      if (std::ranges::find(devices, device) == devices.end()) devices.push_back(device);
    }
  }
  nextHops[id] = devices;
  return devices;
}

void addDevice(std::vector<U32>& devices, U32 device) {
  if (device != 0 && std::ranges::find(devices, device) == devices.end()) devices.push_back(device);
}

/// The one device that the answer names.
U32 onlyDevice(const Answer& answer) { return answer.outputInterfaces == 1 ? answer.ifIndex : 0; }

}  // namespace

std::optional<Way> askRoute(NetlinkSocket& socket, const IpGenAddr& destination, bool choose,
                            NextHops& nextHops) {
  if (destination.empty()) return Way{};
  // The route as it stands in the table, rather than the one path that the kernel would choose
  // for a packet of ours. For a plain IPv6 query the kernel also chooses a source address, out of
  // those of every device: milliseconds, with thousands of them.
  Way way;
  const auto route = ask(socket, destination, RTM_F_FIB_MATCH);
  if (route && route->unicast) {
    for (const U32 device : route->nextHops) addDevice(way.devices, device);
    addDevice(way.devices, onlyDevice(*route));
    // A route by a next-hop object names its next hops only in the compatible form.
    if (way.devices.empty() && route->nextHopId != 0) {
      way.devices = nextHopDevices(socket, route->nextHopId, nextHops, false);
    }
  }
  std::optional<Answer> plain;
  if (way.devices.empty()) {
    plain = ask(socket, destination, 0);
    if (!plain) return std::nullopt;
    for (const U32 device : plain->nextHops) addDevice(way.devices, device);
    addDevice(way.devices, onlyDevice(*plain));
  }
  if (way.devices.size() == 1) {
    way.chosen = way.devices.front();
  } else if (choose && !way.devices.empty()) {
    if (!plain) plain = ask(socket, destination, 0);
    if (plain) way.chosen = onlyDevice(*plain);
  }
  if (way.devices.empty()) TRACE(2, "No egress interfaces found for destIp {}", destination);
  return way;
}

void readRouteNotices(Fenna::ByteView datagram, const RouteListener& changed) {
  forEachMessage(datagram, [&](const nlmsghdr& header, Fenna::ByteView message) {
    switch (header.nlmsg_type) {
      case RTM_NEWROUTE:
      case RTM_DELROUTE: {
        const auto route = front<rtmsg>(message.subspan(sizeof header));
        if (route.rtm_family != AF_INET && route.rtm_family != AF_INET6) return;
        const bool v6 = route.rtm_family == AF_INET6;
        Ip6Addr network;
        forEachAttribute(skip(message, kRouteAttributesOffset),
                         [&](U16 type, Fenna::ByteView data) {
                           if (type == RTA_DST) network = Ip6Addr::from(data);
                         });
        const unsigned length = std::min<unsigned>(route.rtm_dst_len, v6 ? 128 : 32);
        return changed({.network = v6 ? IpGenAddr(network) : IpGenAddr(IpAddr::from(network.bytes)),
                        .length = length});
      }
      case RTM_NEWNEXTHOP:
      case RTM_DELNEXTHOP:
      case RTM_NEWRULE:
      case RTM_DELRULE:
      case RTM_NEWADDR:
      case RTM_DELADDR:
      case RTM_NEWLINK:
      case RTM_DELLINK: return changed({});
      default: return;
    }
  });
}

std::span<const U32> routeNoticeGroups() { return kNoticeGroups; }

}  // namespace Pelko
