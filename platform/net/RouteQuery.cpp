#include "platform/net/RouteQuery.h"

#include <linux/fib_rules.h>
#include <linux/filter.h>
#include <linux/if.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/random.h>
#include <sys/socket.h>

#include "platform/runtime/Trace.h"

namespace Pelko {
namespace {

// Room for the headers and every attribute of a question.
constexpr std::size_t kQueryBytes = 128;
// A datagram longer than this is taken as one that cannot be read: the kernel's answer to one
// question, a multipath route of hundreds of next hops included, is far shorter.
constexpr std::size_t kMostReplyBytes = 1 << 20;
// Datagrams read for one question before it counts as unanswered: the kernel answers inside the
// send, so only replies to earlier questions can come before its answer.
constexpr unsigned kMostDatagramsPerQuestion = 64;
// Datagrams of a dump of the rules, each of a hundred rules or so, before it counts as unanswered.
constexpr unsigned kMostDatagramsPerDump = 4096;
// Tables below 256 that the notice filter names one by one; with more, it passes every notice.
constexpr std::size_t kMostFilteredTables = 240;

constexpr std::size_t kRouteAttributesOffset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
constexpr std::size_t kNextHopAttributesOffset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nhmsg));
constexpr std::size_t kLinkAttributesOffset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
constexpr std::size_t kAddressAttributesOffset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg));
constexpr std::size_t kRuleAttributesOffset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(fib_rule_hdr));

constexpr std::array<U32, 8> kNoticeGroups = {
    RTNLGRP_LINK,       RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV4_RULE,
    RTNLGRP_IPV6_ROUTE, RTNLGRP_IPV6_IFADDR, RTNLGRP_IPV6_RULE,  RTNLGRP_NEXTHOP};

U64 foreignMessages = 0;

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

/// Calls `visit(header, message)` for each message of a datagram; false if the datagram ends in
/// bytes that are no whole message, as one cut short does.
template <class Visit>
bool forEachMessage(Fenna::ByteView datagram, Visit visit) {
  for (auto header = front<nlmsghdr>(datagram);
       header.nlmsg_len >= sizeof header && header.nlmsg_len <= datagram.size();
       header = front<nlmsghdr>(datagram = skip(datagram, header.nlmsg_len))) {
    visit(header, datagram.first(header.nlmsg_len));
  }
  return datagram.empty();
}

/// A request under construction.
class Request {
 public:
  Request(U16 type, const void* familyHeader, std::size_t familyHeaderBytes,
          U16 flags = NLM_F_REQUEST) {
    length_ = NLMSG_HDRLEN + NLMSG_ALIGN(familyHeaderBytes);
    header() = {U32(length_), type, flags, unforeseeableSequence(), 0};
    std::memcpy(bytes_.data() + NLMSG_HDRLEN, familyHeader, familyHeaderBytes);
  }

  void attribute(U16 type, Fenna::ByteView data) {
    const rtattr attr{U16(RTA_LENGTH(data.size())), type};
    std::memcpy(bytes_.data() + length_, &attr, sizeof attr);
    std::memcpy(bytes_.data() + length_ + RTA_LENGTH(0), data.data(), data.size());
    length_ += RTA_SPACE(data.size());
    header().nlmsg_len = U32(length_);
  }
  template <class T>
  void attribute(U16 type, const T& value) {
    attribute(type, {reinterpret_cast<const U8*>(&value), sizeof value});
  }

  U32 sequence() const { return front<nlmsghdr>(bytes_).nlmsg_seq; }
  Fenna::ByteView bytes() const { return std::span(bytes_).first(length_); }

 private:
  nlmsghdr& header() { return *reinterpret_cast<nlmsghdr*>(bytes_.data()); }

  alignas(nlmsghdr) std::array<U8, kQueryBytes> bytes_{};
  std::size_t length_ = 0;
};

/// Takes the next datagram whole into `buffer`, which grows to hold it. None when nothing waits,
/// or when the datagram cannot be read whole.
std::optional<Fenna::ByteView> receiveWhole(NetlinkSocket& socket, std::vector<U8>& buffer) {
  const auto length = socket.nextLength();
  if (!length) return std::nullopt;
  buffer.resize(std::clamp(*length, buffer.size(), kMostReplyBytes));
  const auto receipt = socket.receive(buffer);
  if (!receipt) return std::nullopt;
  if (receipt->length > buffer.size()) {
    TRACE(2, "A route answer of {} bytes was cut short", receipt->length);
    return std::nullopt;
  }
  if (receipt->sender != 0) {
    ++foreignMessages;
    TRACE(1, "Passing over a route message from port id {}, which is not the kernel",
          receipt->sender);
    return Fenna::ByteView{};
  }
  return std::span(buffer).first(receipt->length);
}

/// Shared by every question, since one is asked at a time.
std::vector<U8>& answerBuffer() {
  static std::vector<U8> buffer(8192);
  return buffer;
}

/// Sends `request`, and hands `read(header, message)` the message that answers it, which returns
/// whether it is an answer to the question. False when the kernel gives no whole answer.
template <class Read>
bool exchange(NetlinkSocket& socket, const Request& request, Read read) {
  if (const int error = socket.send(request.bytes())) {
    TRACE(2, "Error in sendmsg for netlink socket {}: {}", socket.descriptor(), strerror(error));
    return false;
  }
  std::vector<U8>& buffer = answerBuffer();
  const U32 sequence = request.sequence();
  for (unsigned count = 0; count < kMostDatagramsPerQuestion; ++count) {
    const auto datagram = receiveWhole(socket, buffer);
    if (!datagram) {
      TRACE(2, "Error in recvmsg for netlink socket {}", socket.descriptor());
      return false;
    }
    // A datagram that holds nothing but replies to earlier questions is passed over.
    unsigned answers = 0;
    bool answered = false;
    const bool whole = forEachMessage(*datagram, [&](const nlmsghdr& header,
                                                     Fenna::ByteView message) {
      if (header.nlmsg_seq != sequence) {
        TRACE(2, "got sequence number mismatch, expecting {} saw {}", sequence, header.nlmsg_seq);
        return;
      }
      ++answers;
      answered = read(header, message);
    });
    if (answers == 0 && whole) continue;
    if (answers != 1 || !answered || !whole) {
      ++foreignMessages;
      TRACE(2, "No whole answer to route question {}", sequence);
      return false;
    }
    return true;
  }
  return false;
}

struct Answer {
  /// The kernel's refusal, an errno value; 0 when it answered with a route.
  int error = 0;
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

U8 familyOf(const IpGenAddr& address) { return address.isV6() ? AF_INET6 : AF_INET; }

/// Whether a route of `family` to `prefix`/`length` (a prefix of none: the default) holds
/// `destination`.
bool holds(const IpGenAddr& destination, U8 family, std::optional<Fenna::ByteView> prefix,
           unsigned length) {
  const Fenna::ByteView address = destination.bytes();
  if (family != familyOf(destination) || length > address.size() * 8) return false;
  if (!prefix) return length == 0;
  return prefix->size() == address.size() &&
         Ip6Addr::from(*prefix).masked(length) == Ip6Addr::from(address).masked(length);
}

/// The loopback device, whose index is the same in every namespace.
constexpr U32 kLoopback = 1;

/// How a question is put to the kernel: as a send of its own, or as a packet that `arrival`
/// hands in.
struct Form {
  RouteQuestion question;
  U32 arrival = 0;
};

std::optional<Answer> ask(NetlinkSocket& socket, const Form& form, U32 flags) {
  const RouteQuestion& question = form.question;
  const IpGenAddr& destination = question.destination;
  const U8 bits = U8(destination.bytes().size() * 8);
  const rtmsg route{.rtm_family = familyOf(destination),
                    .rtm_dst_len = bits,
                    .rtm_src_len = U8(question.source.empty() ? 0 : bits),
                    .rtm_flags = flags};
  Request request(RTM_GETROUTE, &route, sizeof route);
  request.attribute(RTA_DST, destination.bytes());
  if (!question.source.empty()) request.attribute(RTA_SRC, question.source.bytes());
  if (form.arrival != 0) request.attribute(RTA_IIF, form.arrival);
  if (question.protocol != 0) {
    request.attribute(RTA_IP_PROTO, question.protocol);
    request.attribute(RTA_SPORT, htobe16(question.sourcePort));
    request.attribute(RTA_DPORT, htobe16(question.destinationPort));
  }
  Answer answer;
  const bool answered =
      exchange(socket, request, [&](const nlmsghdr& header, Fenna::ByteView message) {
        // An error quotes the question, and holds no way.
        if (header.nlmsg_type == NLMSG_ERROR) {
          const auto error = errorNumber(front<nlmsgerr>(message.subspan(NLMSG_HDRLEN)).error);
          if (!error) return false;
          answer.error = *error;
          return true;
        }
        if (header.nlmsg_type != RTM_NEWROUTE || message.size() < kRouteAttributesOffset) {
          return false;
        }
        const auto found = front<rtmsg>(message.subspan(NLMSG_HDRLEN));
        answer.unicast = found.rtm_type == RTN_UNICAST;
        std::optional<Fenna::ByteView> prefix;
        forEachAttribute(message.subspan(kRouteAttributesOffset),
                         [&](U16 type, Fenna::ByteView data) {
                           if (type == RTA_DST) prefix = data;
                           if (type == RTA_MULTIPATH) readNextHops(data, answer);
                           if (type == RTA_NH_ID) answer.nextHopId = front<U32>(data);
                           if (type != RTA_OIF) return;
                           ++answer.outputInterfaces;
                           answer.ifIndex = front<U32>(data);
                         });
        // An answer about another destination answers nothing.
        return holds(destination, found.rtm_family, prefix, found.rtm_dst_len);
      });
  if (!answered) return std::nullopt;
  return answer;
}

void addDevice(std::vector<U32>& devices, U32 device) {
  if (device != 0 && std::ranges::find(devices, device) == devices.end()) devices.push_back(device);
}

/// A next-hop object's devices: its own, or those of the members of a group. None when the
/// kernel does not answer for it or for a member.
std::optional<NextHopObject> nextHopObject(NetlinkSocket& socket, U32 id, NextHops& nextHops,
                                           bool member) {
  if (const auto known = nextHops.find(id); known != nextHops.end()) return known->second;
  const nhmsg header{};
  Request request(RTM_GETNEXTHOP, &header, sizeof header);
  request.attribute(NHA_ID, id);
  NextHopObject object{.ids = {id}};
  std::vector<U32> members;
  const bool answered = exchange(socket, request, [&](const nlmsghdr& reply, auto message) {
    if (reply.nlmsg_type != RTM_NEWNEXTHOP) return false;
    U32 named = 0;
    forEachAttribute(message.subspan(std::min(kNextHopAttributesOffset, message.size())),
                     [&](U16 type, Fenna::ByteView data) {
                       if (type == NHA_ID) named = front<U32>(data);
                       if (type == NHA_OIF) addDevice(object.devices, front<U32>(data));
                       if (type != NHA_GROUP) return;
                       for (; data.size() >= sizeof(nexthop_grp);
                            data = data.subspan(sizeof(nexthop_grp))) {
                         members.push_back(front<nexthop_grp>(data).id);
                       }
                     });
    return named == id;
  });
  if (!answered) return std::nullopt;
  // A group's members are never groups.
  for (const U32 each : member ? std::vector<U32>{} : members) {
    const auto of = nextHopObject(socket, each, nextHops, true);
    if (!of) return std::nullopt;
    for (const U32 device : of->devices) addDevice(object.devices, device);
    object.ids.push_back(each);
  }
  nextHops[id] = object;
  return object;
}

// A send may carry an IPv4 source that no device of the namespace holds (the sockets are
// transparent), and the kernel routes it by the rules and routes that hold for that source. Asked
// as a send of its own, though, the kernel answers "network unreachable" for such a source. A
// packet that loopback hands in from it is routed by the same rules, which see the input device
// "lo" as they do for a send, the same routes and the same multipath hash, so it is asked in that
// form. The kernel answers that form only with forwarding on lo, and only where lo's reverse path
// filter passes the source, which takes accept_local on lo where a rule delivers the source here.
// Where it refuses ("no route to host", "invalid argument"), the source is left out, and the answer
// is the way of a send from the source that the kernel would choose; an unreachable route for the
// source, which gives the same answer, is then not followed.
std::optional<Answer> askAsSent(NetlinkSocket& socket, Form& form, U32 flags) {
  auto answer = ask(socket, form, flags);
  if (!answer || answer->error != ENETUNREACH || form.arrival != 0 ||
      !form.question.source.isV4()) {
    return answer;
  }
  form.arrival = kLoopback;
  answer = ask(socket, form, flags);
  if (!answer || (answer->error != EHOSTUNREACH && answer->error != EINVAL)) return answer;
  TRACE(2, "The kernel routes nothing in from {} by lo; asking for the way to {} without it",
        form.question.source, form.question.destination);
  form = {.question = {.destination = form.question.destination,
                       .protocol = form.question.protocol,
                       .sourcePort = form.question.sourcePort,
                       .destinationPort = form.question.destinationPort}};
  return ask(socket, form, flags);
}

/// The one device that the answer names.
U32 onlyDevice(const Answer& answer) { return answer.outputInterfaces == 1 ? answer.ifIndex : 0; }

}  // namespace

std::optional<Way> askRoute(NetlinkSocket& socket, const RouteQuestion& question, bool choose,
                            NextHops& nextHops) {
  if (question.destination.empty()) return Way{};
  // The route as it stands in the table, rather than the one path that the kernel would choose
  // for a packet of ours. For a plain IPv6 query the kernel also chooses a source address, out of
  // those of every device: milliseconds, with thousands of them.
  Way way;
  Form form{.question = question};
  const auto route = askAsSent(socket, form, RTM_F_FIB_MATCH);
  if (!route) return std::nullopt;
  if (route->unicast) {
    for (const U32 device : route->nextHops) addDevice(way.devices, device);
    addDevice(way.devices, onlyDevice(*route));
    // A route by a next-hop object names its next hops only in the compatible form.
    if (route->nextHopId != 0) {
      const auto object = nextHopObject(socket, route->nextHopId, nextHops, false);
      if (!object) return std::nullopt;
      way.nextHops = object->ids;
      if (way.devices.empty()) way.devices = object->devices;
    }
  }
  std::optional<Answer> plain;
  if (way.devices.empty()) {
    plain = ask(socket, form, 0);
    if (!plain) return std::nullopt;
    for (const U32 device : plain->nextHops) addDevice(way.devices, device);
    addDevice(way.devices, onlyDevice(*plain));
  }
  if (way.devices.size() == 1) {
    way.chosen = way.devices.front();
  } else if (choose && !way.devices.empty()) {
    if (!plain) plain = ask(socket, form, 0);
    if (!plain) return std::nullopt;
    way.chosen = onlyDevice(*plain);
  }
  if (way.devices.empty())
    TRACE(2, "No egress interfaces found for destIp {}", question.destination);
  return way;
}

ReadTables readTables(NetlinkSocket& socket) {
  const fib_rule_hdr rules{.family = AF_UNSPEC};
  const Request request(RTM_GETRULE, &rules, sizeof rules, NLM_F_REQUEST | NLM_F_DUMP);
  if (const int error = socket.send(request.bytes())) {
    TRACE(2, "Error in sendmsg for netlink socket {}: {}", socket.descriptor(), strerror(error));
    return {};
  }
  ReadTables tables{.all = false, .ids = {RT_TABLE_DEFAULT, RT_TABLE_MAIN, RT_TABLE_LOCAL}};
  bool done = false;
  bool whole = true;
  for (unsigned count = 0; count < kMostDatagramsPerDump && !done && whole; ++count) {
    // The kernel makes each part of a dump as the one before it is read.
    const auto datagram = receiveWhole(socket, answerBuffer());
    if (!datagram) break;
    const bool read = forEachMessage(*datagram, [&](const nlmsghdr& header,
                                                    Fenna::ByteView message) {
      if (header.nlmsg_seq != request.sequence() || done) return;
      done = header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR;
      // A dump that a change of the rules cut short (whose notice is on its way), an error, or a
      // message that is no rule: any table may be read.
      if ((header.nlmsg_flags & NLM_F_DUMP_INTR) || header.nlmsg_type == NLMSG_ERROR ||
          (!done && (header.nlmsg_type != RTM_NEWRULE || message.size() < kRuleAttributesOffset))) {
        whole = false;
      }
      if (done || !whole) return;
      const auto rule = front<fib_rule_hdr>(message.subspan(NLMSG_HDRLEN));
      if (rule.action != FR_ACT_TO_TBL) return;
      U32 table = rule.table;
      forEachAttribute(message.subspan(kRuleAttributesOffset), [&](U16 type, Fenna::ByteView data) {
        if (type == FRA_TABLE && data.size() == sizeof table) table = front<U32>(data);
        // The table of the device that a packet came by or leaves by: any table.
        if (type == FRA_L3MDEV && !data.empty() && data[0] != 0) tables.all = true;
      });
      // The kernel looks up table 0 as the main table.
      tables.ids.push_back(table == RT_TABLE_UNSPEC ? RT_TABLE_MAIN : table);
    });
    whole = whole && read;
  }
  if (!done || !whole) {
    TRACE(2, "No whole answer to the question of the rules; every table's notices are read");
    return {};
  }
  std::ranges::sort(tables.ids);
  tables.ids.erase(std::unique(tables.ids.begin(), tables.ids.end()), tables.ids.end());
  return tables;
}

SockFilterProgram routeNoticeFilter(const ReadTables& tables) {
  constexpr U32 kPass = ~0U;
  const auto step = [](U16 code, U32 operand, U8 ifTrue = 0, U8 ifFalse = 0) {
    return SockFilter{code, ifTrue, ifFalse, operand};
  };
  std::vector<U32> named;
  for (const U32 id : tables.ids) {
    // Above 255, the header holds RT_TABLE_COMPAT, which always passes.
    if (id <= 0xff && id != RT_TABLE_COMPAT) named.push_back(id);
  }
  if (tables.all || named.size() > kMostFilteredTables) return {step(BPF_RET | BPF_K, kPass)};
  // The byte of rtm_table, which holds RT_TABLE_COMPAT for an id above 255.
  constexpr U32 kTableAt = NLMSG_HDRLEN + offsetof(rtmsg, rtm_table);
  // Jumps count from the next step; the last two steps drop and pass.
  const auto pass = U8(named.size() + 8);
  const auto toPass = [&](std::size_t from) { return U8(pass - from - 1); };
  // A load reads in network order what netlink writes in the host's.
  SockFilterProgram program = {
      step(BPF_LD | BPF_W | BPF_LEN, 0),
      // One too short for its table is the reader's to judge.
      step(BPF_JMP | BPF_JGE | BPF_K, kTableAt + 1, 0, toPass(1)),
      step(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
      step(BPF_JMP | BPF_JEQ | BPF_K, htobe16(RTM_NEWROUTE), 1, 0),
      step(BPF_JMP | BPF_JEQ | BPF_K, htobe16(RTM_DELROUTE), 0, toPass(4)),
      step(BPF_LD | BPF_B | BPF_ABS, kTableAt),
      step(BPF_JMP | BPF_JEQ | BPF_K, RT_TABLE_COMPAT, toPass(6), 0),
  };
  for (const U32 id : named) {
    program.push_back(step(BPF_JMP | BPF_JEQ | BPF_K, id, toPass(program.size()), 0));
  }
  program.push_back(step(BPF_RET | BPF_K, 0));
  program.push_back(step(BPF_RET | BPF_K, kPass));
  return program;
}

void readRouteNotices(Fenna::ByteView datagram, const RouteListener& changed,
                      const ReadTables& tables) {
  forEachMessage(datagram, [&](const nlmsghdr& header, Fenna::ByteView message) {
    switch (header.nlmsg_type) {
      case RTM_NEWROUTE:
      case RTM_DELROUTE: {
        const auto route = front<rtmsg>(message.subspan(NLMSG_HDRLEN));
        if (route.rtm_family != AF_INET && route.rtm_family != AF_INET6) return;
        const bool v6 = route.rtm_family == AF_INET6;
        const std::size_t bytes = v6 ? 16 : 4;
        Fenna::ByteView network;
        U32 table = route.rtm_table;
        forEachAttribute(skip(message, kRouteAttributesOffset),
                         [&](U16 type, Fenna::ByteView data) {
                           if (type == RTA_DST) network = data;
                           if (type == RTA_TABLE && data.size() == sizeof table) {
                             table = front<U32>(data);
                           }
                         });
        // A table that no lookup reads: as the filter does where it can judge.
        if (message.size() >= kRouteAttributesOffset && !tables.reads(table)) return;
        // One that cannot be read may have changed anything.
        if (message.size() < kRouteAttributesOffset || route.rtm_dst_len > bytes * 8 ||
            (route.rtm_dst_len > 0 && network.size() != bytes)) {
          return changed({});
        }
        const Ip6Addr address = Ip6Addr::from(network).masked(route.rtm_dst_len);
        return changed({.kind = RouteChange::Kind::route,
                        .network = v6 ? IpGenAddr(address) : IpGenAddr(IpAddr::from(address.bytes)),
                        .length = route.rtm_dst_len});
      }
      case RTM_NEWNEXTHOP:
      case RTM_DELNEXTHOP: {
        U32 id = 0;
        forEachAttribute(skip(message, kNextHopAttributesOffset),
                         [&](U16 type, Fenna::ByteView data) {
                           if (type == NHA_ID && data.size() == sizeof id) id = front<U32>(data);
                         });
        if (message.size() < kNextHopAttributesOffset || id == 0) return changed({});
        return changed({.kind = RouteChange::Kind::nextHop, .nextHop = id});
      }
      case RTM_NEWADDR:
      case RTM_DELADDR: {
        const auto address = front<ifaddrmsg>(message.subspan(NLMSG_HDRLEN));
        const std::size_t bytes = address.ifa_family == AF_INET6 ? 16 : 4;
        Fenna::ByteView local;
        forEachAttribute(skip(message, kAddressAttributesOffset),
                         [&](U16 type, Fenna::ByteView data) {
                           // IFA_LOCAL is the address of ours, where it differs from the peer's.
                           if (type == IFA_LOCAL || (type == IFA_ADDRESS && local.empty())) {
                             local = data;
                           }
                         });
        if (message.size() < kAddressAttributesOffset || address.ifa_index == 0 ||
            (address.ifa_family != AF_INET && address.ifa_family != AF_INET6) ||
            local.size() != bytes) {
          return changed({});
        }
        const IpGenAddr own = address.ifa_family == AF_INET6 ? IpGenAddr(Ip6Addr::from(local))
                                                             : IpGenAddr(IpAddr::from(local));
        return changed(
            {.kind = RouteChange::Kind::address, .ifIndex = address.ifa_index, .address = own});
      }
      case RTM_NEWLINK:
      case RTM_DELLINK: {
        const auto link = front<ifinfomsg>(message.subspan(NLMSG_HDRLEN));
        if (message.size() < kLinkAttributesOffset || link.ifi_index <= 0) return changed({});
        const U32 carries = IFF_UP | IFF_LOWER_UP;
        return changed(
            {.kind = RouteChange::Kind::link,
             .ifIndex = U32(link.ifi_index),
             .up = header.nlmsg_type == RTM_NEWLINK && (link.ifi_flags & carries) == carries});
      }
      case RTM_NEWRULE:
      case RTM_DELRULE: return changed({});
      default: return;
    }
  });
}

std::span<const U32> routeNoticeGroups() { return kNoticeGroups; }

U32 unforeseeableSequence() {
  U32 sequence = 0;
  while (getrandom(&sequence, sizeof sequence, 0) != sizeof sequence) {
  }
  return sequence;
}

U64 foreignRouteMessages() { return foreignMessages; }

void foreignRouteMessageSeen() { ++foreignMessages; }

}  // namespace Pelko
