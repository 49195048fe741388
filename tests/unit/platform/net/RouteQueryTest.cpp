/*
 * Tests how route questions are asked and answered, how notices are read, and when a table of
 * learned ways may keep an answer. The first tests build netlink messages by hand and play them
 * through a scripted socket, which gives the replies the numbers of the requests it has recorded,
 * so a question must be sent before a reply is taken. The later ones work a table of ways over a
 * fake network: they change its routes or pass it notices, then compare the answers, the table's
 * size and the count of questions.
 */
#include <gtest/gtest.h>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>

#include <deque>

#include "platform/net/RouteQuery.h"
#include "platform/net/WayTable.h"
#include "tests/unit/support/FakeNetwork.h"

namespace Pelko {
namespace {

using Bytes = Fenna::Bytes;

/// A scripted datagram. Its messages' sequence numbers count the questions from 1: each becomes
/// that of the question, and 0, or one beyond those asked, one that no question had.
struct Scripted {
  Bytes bytes;
  // The netlink port the datagram comes from; 0 is the kernel, and another value stands for some
  // other process.
  U32 sender = 0;
};

/// Gives its replies in turn, whatever is asked.
struct ScriptedSocket : NetlinkSocket {
  int descriptor() const override { return 0; }
  // Keeps a copy of the request, because renumber() later takes sequence numbers and the address
  // family from it.
  int send(Fenna::ByteView request) override {
    requests.emplace_back(request.begin(), request.end());
    return 0;
  }
  // Gives the whole length of the next reply, so that a reader can make room for it before
  // receive(). An empty script stands for a kernel that stays silent.
  std::optional<std::size_t> nextLength() override {
    if (replies.empty()) return std::nullopt;
    return replies.front().bytes.size();
  }
  // Takes the next reply off the script and numbers it only now, when the request it answers is
  // known. With replies left, at least one request must have been sent, since renumber() looks at
  // the last one.
  std::optional<NetlinkReceipt> receive(std::span<U8> buffer) override {
    if (replies.empty()) return std::nullopt;
    Scripted reply = replies.front();
    replies.pop_front();
    renumber(reply.bytes);
    // A short buffer gets only the beginning, yet the length returned is that of the whole reply,
    // so the loss can be seen.
    std::copy_n(reply.bytes.begin(), std::min(reply.bytes.size(), buffer.size()), buffer.begin());
    return NetlinkReceipt{.length = reply.bytes.size(), .sender = reply.sender};
  }

  U32 sequenceOf(const Bytes& request) const {
    return reinterpret_cast<const nlmsghdr*>(request.data())->nlmsg_seq;
  }
  void renumber(Bytes& datagram) const {
    // Visits every message of the datagram, as one datagram may hold several, and stops when no
    // full header is left.
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= datagram.size();) {
      auto* header = reinterpret_cast<nlmsghdr*>(datagram.data() + at);
      const U32 asked = header->nlmsg_seq;
      const U32 last = sequenceOf(requests.back());
      // After two requests, 1 and 2 become the numbers of the first and the second, while 0 and 3
      // become the last number plus one.
      header->nlmsg_seq =
          asked >= 1 && asked <= requests.size() ? sequenceOf(requests[asked - 1]) : last + 1;
      // A route of no family is the default route of the family asked about.
      auto* route = reinterpret_cast<rtmsg*>(datagram.data() + at + NLMSG_HDRLEN);
      if (header->nlmsg_type == RTM_NEWROUTE && route->rtm_family == 0 &&
          header->nlmsg_len >= NLMSG_HDRLEN + sizeof(rtmsg)) {
        // This lets one scripted reply serve an IPv4 question and an IPv6 one alike.
        route->rtm_family =
            reinterpret_cast<const rtmsg*>(requests.back().data() + NLMSG_HDRLEN)->rtm_family;
      }
      // A length below that of a header could leave the walk where it stands, as a length of 0
      // would.
      if (header->nlmsg_len < sizeof(nlmsghdr)) return;
      at += NLMSG_ALIGN(header->nlmsg_len);
    }
  }

  std::deque<Scripted> replies;
  std::vector<Bytes> requests;
};

// Appends the value as it lies in memory, in the byte order of the host, which is what netlink
// uses for its own fields.
template <class T>
void append(Bytes& bytes, const T& value) {
  const auto* begin = reinterpret_cast<const U8*>(&value);
  bytes.insert(bytes.end(), begin, begin + sizeof value);
}

/// Appends an attribute, and sets the message's length.
Bytes with(Bytes message, U16 type, const Bytes& data) {
  // The attribute's length counts its header and data but not the padding: one byte of data gives
  // 5, though the attribute takes up 8.
  append(message, rtattr{U16(sizeof(rtattr) + data.size()), type});
  message.insert(message.end(), data.begin(), data.end());
  // Pads to four bytes, so that the next attribute starts where a reader looks for it.
  message.resize(NLMSG_ALIGN(message.size()));
  const U32 length = message.size();
  // The length is the first field of nlmsghdr, so it is written at the very start; it includes the
  // padding.
  std::memcpy(message.data(), &length, sizeof length);
  return message;
}

template <class T>
Bytes bytesOf(const T& value) {
  Bytes bytes;
  append(bytes, value);
  return bytes;
}

const auto reply = Testing::FakeNetwork::routeReply;

// Makes an error of a route reply by changing its type alone. What follows the header is still the
// body of a route, so no test may rest on an error number in it.
Bytes noRoute(U32 sequence) {
  Bytes error = reply(sequence, {});
  reinterpret_cast<nlmsghdr*>(error.data())->nlmsg_type = NLMSG_ERROR;
  return error;
}

/// A route of several next hops, each with a gateway attribute behind it, as the kernel gives it.
Bytes multipathReply(U32 sequence, const std::vector<U32>& ifIndexes) {
  Bytes hops;
  for (const U32 ifIndex : ifIndexes) {
    // A hop's length covers the attribute behind it: 8 bytes of rtnexthop and 8 of gateway make
    // 16. A reader that went on by the size of rtnexthop alone would take the gateway for the next
    // hop.
    append(hops, rtnexthop{.rtnh_len = sizeof(rtnexthop) + 8, .rtnh_ifindex = int(ifIndex)});
    append(hops, rtattr{8, RTA_GATEWAY});
    hops.insert(hops.end(), {10, 0, 0, 1});
  }
  return with(reply(sequence, {}), RTA_MULTIPATH, hops);
}

/// A reply that names its destination, as the kernel's do: `length` bits of `prefix`.
Bytes about(Bytes message, const IpGenAddr& prefix, U8 length) {
  // The family and the length are set before with() is called, because with() works on a copy of
  // the message.
  auto* route = reinterpret_cast<rtmsg*>(message.data() + NLMSG_HDRLEN);
  route->rtm_family = prefix.isV6() ? AF_INET6 : AF_INET;
  route->rtm_dst_len = length;
  const Fenna::ByteView address = prefix.bytes();
  // A default route has no destination attribute; its length of 0 says enough.
  return length == 0 ? message : with(message, RTA_DST, Bytes(address.begin(), address.end()));
}

/// A next-hop object: one device, or a group of others.
Bytes nextHopReply(U32 sequence, U32 id, U32 device, const std::vector<U32>& members = {}) {
  // Starts with the two fixed headers, zeroed; each with() below then adds an attribute and
  // corrects the length.
  Bytes message(sizeof(nlmsghdr) + sizeof(nhmsg));
  const nlmsghdr header{U32(message.size()), RTM_NEWNEXTHOP, 0, sequence};
  std::memcpy(message.data(), &header, sizeof header);
  message = with(message, NHA_ID, bytesOf(id));
  // A group has no device of its own, so 0 leaves the attribute out.
  if (device != 0) message = with(message, NHA_OIF, bytesOf(device));
  Bytes group;
  for (const U32 member : members) append(group, nexthop_grp{.id = member, .weight = 0});
  if (!members.empty()) message = with(message, NHA_GROUP, group);
  return message;
}

const IpGenAddr kServer = IpAddr{{192, 0, 2, 2}};
const IpGenAddr kServer6 = Ip6Addr::parse("2001:db8:f::2").value();

/// The question of a relayed DHCPv4 request, whose source matters.
RouteQuestion sentFrom(const IpGenAddr& destination, const IpGenAddr& source) {
  return {.destination = destination,
          .source = source,
          .protocol = 17,
          .sourcePort = 67,
          .destinationPort = 67};
}

// The replies are played in order. The devices are all those the route may use, and a chosen
// device of 0 means that there is none.
struct Case {
  std::vector<Bytes> replies;
  std::vector<U32> devices;
  U32 chosen;
};

// Each case asks for the choice too. One device settles it without a second question; two need a
// second reply, as where the route lists 3 and 4 and the kernel then picks 4. A device listed
// twice is named once: 4, 99, 4 gives 4, 99.
TEST(RouteQueryTest, NamesEveryWayOfTheRouteAndTheOneThatAPacketTakes) {
  const Case cases[] = {
      {{reply(1, {3})}, {3}, 3},
      // Replies to earlier queries are passed over.
      {{reply(0, {4}), reply(0, {4}), reply(1, {3})}, {3}, 3},
      {{multipathReply(1, {3, 4}), reply(2, {4})}, {3, 4}, 4},
      {{multipathReply(1, {4, 99, 4}), reply(2, {4})}, {4, 99}, 4},
      // Without a route in the table, or with one of two interfaces, the kernel is asked plainly.
      {{noRoute(1), reply(2, {4})}, {4}, 4},
      {{reply(1, {3, 3}), reply(2, {})}, {}, 0},
      {{noRoute(1), noRoute(2)}, {}, 0},
  };
  for (const auto& [replies, devices, chosen] : cases) {
    for (const IpGenAddr destination : {kServer, kServer6}) {
      ScriptedSocket socket;
      for (const Bytes& each : replies) socket.replies.push_back({each});
      // A new store for each case, so that nothing learned in one can answer for another.
      NextHops nextHops;
      const auto way = askRoute(socket, {.destination = destination}, true, nextHops);
      // That there is no route is an answer as well: the way exists, with no devices. Only a
      // missing or unusable answer gives no way.
      ASSERT_TRUE(way);
      EXPECT_EQ(way->devices, devices);
      EXPECT_EQ(way->chosen, chosen);
    }
  }
}

TEST(RouteQueryTest, AsksTheSendsOwnQuestionWithANumberThatNoOneForesees) {
  ScriptedSocket socket;
  socket.replies = {{reply(1, {3})}, {reply(2, {3})}};
  NextHops nextHops;
  const IpGenAddr source = IpAddr{{198, 51, 100, 1}};
  // With false, the choice among several next hops is not asked for, so one reply is enough for
  // each question.
  ASSERT_TRUE(askRoute(socket, sentFrom(kServer, source), false, nextHops));
  ASSERT_TRUE(askRoute(socket, {.destination = kServer6}, false, nextHops));
  ASSERT_EQ(socket.requests.size(), 2U);

  std::map<U16, Bytes> attributes;
  const Bytes& request = socket.requests[0];
  const auto* header = reinterpret_cast<const nlmsghdr*>(request.data());
  const auto* route = reinterpret_cast<const rtmsg*>(request.data() + NLMSG_HDRLEN);
  EXPECT_EQ(header->nlmsg_len, request.size());
  EXPECT_EQ(header->nlmsg_type, RTM_GETROUTE);
  EXPECT_EQ(route->rtm_family, AF_INET);
  // With this flag the kernel returns the route that matched, with all its next hops, instead of
  // the single result of a lookup.
  EXPECT_EQ(route->rtm_flags, unsigned(RTM_F_FIB_MATCH));
  // Steps by the padded length but copies only the data: the protocol has a length of 5, of which
  // 4 are header, and the next attribute begins 8 bytes on.
  for (std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg)); at < request.size();) {
    const auto* attribute = reinterpret_cast<const rtattr*>(request.data() + at);
    attributes[attribute->rta_type] =
        Bytes(request.begin() + at + RTA_LENGTH(0), request.begin() + at + attribute->rta_len);
    at += RTA_ALIGN(attribute->rta_len);
  }
  EXPECT_EQ(attributes[RTA_DST], (Bytes{192, 0, 2, 2}));
  EXPECT_EQ(attributes[RTA_SRC], (Bytes{198, 51, 100, 1}));
  EXPECT_EQ(attributes[RTA_IP_PROTO], (Bytes{17}));
  // Ports travel in network byte order, so 67 is the bytes 0 and 67 on any host.
  EXPECT_EQ(attributes[RTA_SPORT], (Bytes{0, 67}));
  EXPECT_EQ(attributes[RTA_DPORT], (Bytes{0, 67}));

  // Without a source or a protocol, the question carries neither.
  const Bytes& plain = socket.requests[1];
  // 16 bytes of message header, 12 of rtmsg and 20 for the one attribute, a 16-byte destination
  // with its header, make 48.
  EXPECT_EQ(plain.size(), NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg)) + RTA_SPACE(16));
  const U32 first = socket.sequenceOf(socket.requests[0]);
  const U32 second = socket.sequenceOf(socket.requests[1]);
  // If the numbers counted up, another process that knew one could foretell the next.
  EXPECT_NE(second, first + 1);
  EXPECT_NE(first, 999U);
}

TEST(RouteQueryTest, BelievesOnlyTheKernelsWholeAnswerToTheQuestion) {
  // The count belongs to the whole process, and other tests may have raised it, so only the
  // difference is compared.
  const U64 foreignBefore = foreignRouteMessages();
  // A sender other than the kernel, answering first, is passed over.
  ScriptedSocket socket;
  // The first reply has the right number but comes from port 4242. Device 9 must not appear in the
  // answer, and the foreign message must be counted.
  socket.replies = {{reply(1, {9}), 4242}, {about(reply(1, {3}), kServer, 24)}};
  NextHops nextHops;
  auto way = askRoute(socket, {.destination = kServer}, false, nextHops);
  ASSERT_TRUE(way);
  EXPECT_EQ(way->devices, std::vector<U32>{3});
  EXPECT_EQ(foreignRouteMessages(), foreignBefore + 1);

  // An answer longer than any buffer so far is read whole.
  std::vector<U32> many;
  // At 16 bytes a hop, 1500 hops take 24000 bytes, which still fits the 16-bit length of an
  // attribute.
  for (U32 i = 1; i <= 1500; ++i) many.push_back(i);
  // The number is 2 because the socket still holds the request of the first question.
  socket.replies = {{multipathReply(2, many)}};
  way = askRoute(socket, {.destination = kServer}, false, nextHops);
  ASSERT_TRUE(way);
  EXPECT_EQ(way->devices.size(), many.size());

  Bytes cut = reply(1, {3});
  // The header now claims one byte more than the datagram holds.
  cut.pop_back();
  Bytes truncated = multipathReply(1, {3, 4});
  // The last hop loses its gateway address, so the lengths inside the message run past its end.
  // The hops before it are whole, yet none of them may be believed.
  truncated.resize(truncated.size() - 4);
  const std::vector<std::vector<Scripted>> unanswered = {
      {},
      {{reply(1, {3}), 77}},
      {{cut}},
      {{truncated}},
      // One about another destination, or of another kind.
      {{about(reply(1, {3}), IpAddr{{192, 0, 3, 0}}, 24)}},
      {{about(reply(1, {3}), kServer6, 128)}},
      {{nextHopReply(1, 1, 3)}},
      // Two answers to one question.
      {{[] {
        Bytes two = reply(1, {3});
        const Bytes again = reply(1, {4});
        two.insert(two.end(), again.begin(), again.end());
        return two;
      }()}},
      // The route is known, but not which of its next hops a packet takes.
      {{multipathReply(1, {3, 4})}},
      {{multipathReply(1, {3, 4})}, {reply(7, {3})}},
  };
  // A new socket for each case, so that the number 1 refers to its own first request and no reply
  // is left over.
  for (const auto& replies : unanswered) {
    ScriptedSocket silent;
    silent.replies.assign(replies.begin(), replies.end());
    EXPECT_FALSE(askRoute(silent, {.destination = kServer}, true, nextHops)) << replies.size();
  }
}

// The route names object 50, a group of 51 and 52. In the first round 51 is answered and 52 is
// not, so the group as a whole stays unknown. The second round asks only for the route, for 50 and
// for 52, since 51 was kept: three requests.
TEST(RouteQueryTest, AsksTheMembersOfANextHopGroupOnceAndKeepsNoFailure) {
  ScriptedSocket socket;
  socket.replies = {{with(reply(1, {}), RTA_NH_ID, bytesOf(U32(50)))},
                    {nextHopReply(2, 50, 0, {51, 52})},
                    {nextHopReply(3, 51, 3)},
                    {noRoute(4)}};
  NextHops nextHops;
  // A member that the kernel does not answer for makes no way, and is not kept.
  EXPECT_FALSE(askRoute(socket, {.destination = kServer}, false, nextHops));
  EXPECT_FALSE(nextHops.contains(50));
  EXPECT_FALSE(nextHops.contains(52));

  // Clearing the requests lets the script count from 1 again; the next-hop store keeps what it has
  // learned.
  socket.requests.clear();
  socket.replies = {{with(reply(1, {}), RTA_NH_ID, bytesOf(U32(50)))},
                    {nextHopReply(2, 50, 0, {51, 52})},
                    {nextHopReply(3, 52, 4)}};
  auto way = askRoute(socket, {.destination = kServer}, false, nextHops);
  ASSERT_TRUE(way);
  EXPECT_EQ(way->devices, (std::vector<U32>{3, 4}));
  // The group is listed along with its members, not just the objects that have a device.
  EXPECT_EQ(way->nextHops, (std::vector<U32>{50, 51, 52}));
  EXPECT_EQ(socket.requests.size(), 3U);

  // Another route by the same group costs one query.
  socket.replies = {{with(reply(4, {}), RTA_NH_ID, bytesOf(U32(50)))}};
  way = askRoute(socket, {.destination = IpAddr{{198, 51, 100, 9}}}, false, nextHops);
  EXPECT_EQ(way->devices, (std::vector<U32>{3, 4}));
  EXPECT_EQ(socket.requests.size(), 4U);

  // With the compatible form, the route names the next hops as well.
  socket.replies = {{with(multipathReply(5, {3, 4}), RTA_NH_ID, bytesOf(U32(50)))}};
  way = askRoute(socket, {.destination = IpAddr{{198, 51, 100, 10}}}, false, nextHops);
  // The hops written in the route and those of object 50 are the same two, and each device is
  // named once.
  EXPECT_EQ(way->devices, (std::vector<U32>{3, 4}));
}

// Makes a notice with a zeroed body. Its sequence number is 0, as it answers no question.
Bytes notice(U16 type, std::size_t headerBytes) {
  Bytes message(NLMSG_HDRLEN + NLMSG_ALIGN(headerBytes));
  const nlmsghdr header{U32(message.size()), type, 0, 0};
  std::memcpy(message.data(), &header, sizeof header);
  return message;
}

// A length without a destination makes a notice that contradicts itself, which the next test uses
// on purpose.
Bytes routeNotice(U16 type, U8 family = AF_INET, U8 length = 0, const Bytes& destination = {}) {
  Bytes message = notice(type, sizeof(rtmsg));
  message[NLMSG_HDRLEN + offsetof(rtmsg, rtm_family)] = family;
  message[NLMSG_HDRLEN + offsetof(rtmsg, rtm_dst_len)] = length;
  return destination.empty() ? message : with(message, RTA_DST, destination);
}

TEST(RouteQueryTest, ANoticeNamesWhatItMayChange) {
  using Kind = RouteChange::Kind;
  Bytes link = notice(RTM_NEWLINK, sizeof(ifinfomsg));
  reinterpret_cast<ifinfomsg*>(link.data() + NLMSG_HDRLEN)->ifi_index = 7;
  Bytes address = notice(RTM_DELADDR, sizeof(ifaddrmsg));
  *reinterpret_cast<ifaddrmsg*>(address.data() + NLMSG_HDRLEN) = {.ifa_family = AF_INET,
                                                                  .ifa_index = 8};
  address = with(address, IFA_ADDRESS, {10, 0, 0, 2});
  // An address notice can carry two addresses, and on a point-to-point link IFA_ADDRESS is the far
  // end. The change must name IFA_LOCAL, the one this host sends from.
  address = with(address, IFA_LOCAL, {10, 0, 0, 1});
  const Bytes nextHop = with(notice(RTM_NEWNEXTHOP, sizeof(nhmsg)), NHA_ID, bytesOf(U32(50)));
  const Bytes datagrams[] = {
      routeNotice(RTM_NEWROUTE, AF_INET, 8, {10, 0, 0, 0}),
      routeNotice(RTM_DELROUTE, AF_INET6, 64, bytesOf(Ip6Addr::parse("2001:db8::").value())),
      routeNotice(RTM_NEWROUTE, AF_INET6),
      link,
      address,
      nextHop,
      routeNotice(RTM_NEWRULE, AF_INET),
      // What cannot be read may have changed anything.
      routeNotice(RTM_NEWROUTE, AF_INET, 8),
      routeNotice(RTM_NEWROUTE, AF_INET, 40, {10, 0, 0, 0}),
      notice(RTM_NEWNEXTHOP, sizeof(nhmsg)),
      notice(RTM_NEWLINK, sizeof(ifinfomsg)),
  };
  Bytes datagram;
  // All notices go into one datagram, so a change has the same index as its notice, provided that
  // each gives exactly one.
  for (const Bytes& each : datagrams) datagram.insert(datagram.end(), each.begin(), each.end());
  // A message of a kind that changes no route is passed over without a report, so the count below
  // does not include it.
  const Bytes other = routeNotice(NLMSG_DONE);
  datagram.insert(datagram.end(), other.begin(), other.end());
  std::vector<RouteChange> changes;
  readRouteNotices(datagram, [&](const RouteChange& change) { changes.push_back(change); });
  ASSERT_EQ(changes.size(), std::size(datagrams));
  const IpGenAddr inside = IpAddr{{10, 9, 9, 9}};
  const IpGenAddr outside = IpAddr{{11, 0, 0, 1}};
  const IpGenAddr v6 = Ip6Addr::parse("2001:db8::5").value();
  EXPECT_TRUE(changes[0].covers(inside));
  EXPECT_FALSE(changes[0].covers(outside));
  EXPECT_FALSE(changes[0].covers(v6));
  EXPECT_TRUE(changes[1].covers(v6));
  EXPECT_FALSE(changes[1].covers(Ip6Addr::parse("2001:db9::5").value()));
  EXPECT_FALSE(changes[1].covers(inside));
  // A default route covers its own family.
  EXPECT_TRUE(changes[2].covers(v6));
  EXPECT_FALSE(changes[2].covers(inside));
  EXPECT_EQ(changes[3].kind, Kind::link);
  EXPECT_EQ(changes[3].ifIndex, 7U);
  EXPECT_EQ(changes[4].kind, Kind::address);
  EXPECT_EQ(changes[4].ifIndex, 8U);
  EXPECT_EQ(changes[4].address, IpGenAddr(IpAddr{{10, 0, 0, 1}}));
  EXPECT_EQ(changes[5].kind, Kind::nextHop);
  EXPECT_EQ(changes[5].nextHop, 50U);
  // Index 6 is the rule. The four after it are a route with a length but no destination, an IPv4
  // length of 40, an object without an id and a link without an index.
  for (std::size_t i = 6; i < changes.size(); ++i) EXPECT_EQ(changes[i].kind, Kind::everything);
}

TEST(RouteQueryTest, ARouteNoticeOfATableThatNoLookupReadsChangesNothing) {
  // The header has one byte for the table, the attribute 32 bits. Without the attribute, the byte
  // counts.
  const auto inTable = [](U8 header, std::optional<U32> attribute) {
    Bytes message = routeNotice(RTM_NEWROUTE, AF_INET, 8, {10, 0, 0, 0});
    message[NLMSG_HDRLEN + offsetof(rtmsg, rtm_table)] = header;
    return attribute ? with(message, RTA_TABLE, bytesOf(*attribute)) : message;
  };
  // 253, 254 and 255 are the default, main and local tables. RT_TABLE_COMPAT, the byte that stands
  // for a larger number, is not listed, so a reader that went by the byte would miss table 1000.
  const ReadTables read{.all = false, .ids = {100, 253, 254, 255, 1000}};
  const std::tuple<Bytes, ReadTables, bool> cases[] = {
      {inTable(RT_TABLE_MAIN, RT_TABLE_MAIN), read, true},
      {inTable(RT_TABLE_LOCAL, std::nullopt), read, true},
      {inTable(100, 100), read, true},
      {inTable(101, 101), read, false},
      {inTable(101, std::nullopt), read, false},
      // Above 255, the attribute alone names the table.
      {inTable(RT_TABLE_COMPAT, 1000), read, true},
      {inTable(RT_TABLE_COMPAT, 1001), read, false},
      // Where the rules are not known, every table is read.
      {inTable(101, 101), {}, true},
  };
  for (const auto& [message, tables, changes] : cases) {
    unsigned heard = 0;
    readRouteNotices(
        message, [&](const RouteChange&) { ++heard; }, tables);
    EXPECT_EQ(heard, changes ? 1U : 0U) << &message - &std::get<0>(cases[0]);
  }
}

// A link carries only if it is both set up and has its lower layer up; either flag alone is not
// enough. A deleted link does not carry, whatever flags its last notice shows.
TEST(RouteQueryTest, ALinkNoticeSaysWhetherTheLinkCarries) {
  const auto link = [](U16 type, U32 flags) {
    Bytes message = notice(type, sizeof(ifinfomsg));
    *reinterpret_cast<ifinfomsg*>(message.data() + NLMSG_HDRLEN) = {.ifi_index = 7,
                                                                    .ifi_flags = flags};
    return message;
  };
  const std::pair<Bytes, bool> cases[] = {
      {link(RTM_NEWLINK, IFF_UP | IFF_LOWER_UP | IFF_RUNNING), true},
      {link(RTM_NEWLINK, IFF_UP), false},
      {link(RTM_NEWLINK, IFF_LOWER_UP), false},
      {link(RTM_DELLINK, IFF_UP | IFF_LOWER_UP), false},
  };
  for (const auto& [message, up] : cases) {
    std::vector<RouteChange> changes;
    readRouteNotices(message, [&](const RouteChange& change) { changes.push_back(change); });
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].kind, RouteChange::Kind::link);
    EXPECT_EQ(changes[0].up, up) << &message - &cases[0].first;
  }
}

TEST(RouteQueryTest, TheRulesNameTheTablesThatALookupReads) {
  // A rule names its table in a byte or in an attribute. One marked by device names none: the
  // table depends on the device of the packet.
  const auto rule = [](U8 action, U8 table, std::optional<U32> attribute, bool byDevice = false) {
    Bytes message = notice(RTM_NEWRULE, sizeof(fib_rule_hdr));
    *reinterpret_cast<fib_rule_hdr*>(message.data() + NLMSG_HDRLEN) = {
        .family = AF_INET, .table = table, .action = action};
    if (attribute) message = with(message, FRA_TABLE, bytesOf(*attribute));
    return byDevice ? with(message, FRA_L3MDEV, {1}) : message;
  };
  const auto done = [] { return notice(NLMSG_DONE, sizeof(int)); };
  // Gives every message of a datagram the same scripted number, which the socket turns into that
  // of a request. Here 1 is the dump asked for, and 2 matches no request.
  const auto numbered = [](Bytes datagram, U32 sequence) {
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= datagram.size();) {
      auto* header = reinterpret_cast<nlmsghdr*>(datagram.data() + at);
      header->nlmsg_seq = sequence;
      at += NLMSG_ALIGN(header->nlmsg_len);
    }
    return datagram;
  };
  const auto joined = [](std::initializer_list<Bytes> messages) {
    Bytes datagram;
    for (const Bytes& each : messages) datagram.insert(datagram.end(), each.begin(), each.end());
    return datagram;
  };
  ScriptedSocket socket;
  // Over two parts, after an answer to an earlier question; a rule that only jumps reads no
  // table, and one of table 0 reads the main table.
  socket.replies = {{numbered(rule(FR_ACT_TO_TBL, 100, 100), 2)},
                    {numbered(joined({rule(FR_ACT_TO_TBL, 100, 100), rule(FR_ACT_GOTO, 0, {}),
                                      rule(FR_ACT_TO_TBL, RT_TABLE_COMPAT, 5000)}),
                              1)},
                    {numbered(joined({rule(FR_ACT_TO_TBL, 0, {}), done()}), 1)}};
  ReadTables tables = readTables(socket);
  EXPECT_FALSE(tables.all);
  // The list is sorted, and the three built-in tables are in it though no rule names 253 or 255.
  // 5000 comes from the attribute, as its byte holds only RT_TABLE_COMPAT.
  EXPECT_EQ(tables.ids, (std::vector<U32>{100, 253, 254, 255, 5000}));
  ASSERT_EQ(socket.requests.size(), 1U);
  EXPECT_EQ(reinterpret_cast<const nlmsghdr*>(socket.requests[0].data())->nlmsg_flags,
            NLM_F_REQUEST | NLM_F_DUMP);

  // A rule of a device's table, a dump that the rules' change cut, an error and no end: any table.
  Bytes interrupted = rule(FR_ACT_TO_TBL, 100, 100);
  reinterpret_cast<nlmsghdr*>(interrupted.data())->nlmsg_flags = NLM_F_DUMP_INTR;
  // None of these gives a full list of tables. Hearing every table then costs some needless
  // notices, whereas leaving one out would let its changes go unheard.
  const Bytes failures[] = {joined({rule(FR_ACT_TO_TBL, 0, {}, true), done()}),
                            joined({interrupted, done()}), notice(NLMSG_ERROR, sizeof(nlmsgerr)),
                            rule(FR_ACT_TO_TBL, 100, 100)};
  for (const Bytes& failure : failures) {
    socket.requests.clear();
    socket.replies = {{numbered(failure, 1)}};
    EXPECT_TRUE(readTables(socket).all) << &failure - failures;
  }
}

class WayTableTest : public ::testing::Test {
 protected:
  // Declared before the table, so that it is there when WayTable::of() runs and is destroyed only
  // after the table's pointer.
  Testing::FakeNetwork network;
  Fenna::Ptr<WayTable> ways = WayTable::of(NamespaceName::defaultNamespace());
  const RouteQuestion server{.destination = kServer};
  const RouteQuestion server6{.destination = kServer6};
};

TEST_F(WayTableTest, LearnsOnceAndForgetsWhatAChangeCovers) {
  network.routeIs("192.0.2.0/24", 3);
  network.routeIs("2001:db8::/32", {4, 5});
  EXPECT_EQ(WayTable::of(NamespaceName::defaultNamespace()), ways);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  EXPECT_EQ(ways->devices(server6), (std::vector<U32>{4, 5}));
  // Three askings but two questions: the second for the IPv4 server was answered from the table.
  EXPECT_EQ(network.routeQueries, 2U);

  // Changes that cover neither, in this namespace and in another.
  network.routeIs("192.0.3.0/24", 6);
  network.routeIs("2001:db9::/32", 6);
  network.routeIs("192.0.2.0/24", 6, NamespaceName::parse("red").value());
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  EXPECT_EQ(ways->devices(server6), (std::vector<U32>{4, 5}));
  EXPECT_EQ(network.routeQueries, 2U);

  // A more specific route, one that goes, and one that comes back.
  network.routeIs("192.0.2.2/32", 7);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{7});
  EXPECT_EQ(ways->devices(server6), (std::vector<U32>{4, 5}));
  network.routeGone("192.0.2.2/32");
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  network.routeGone("192.0.2.0/24");
  EXPECT_EQ(ways->devices(server), std::vector<U32>{});
  network.routeIs("0.0.0.0/0", 8);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{8});
  // Four more questions, all for the IPv4 server: one each after the /32 came, after it went,
  // after the /24 went and after the default route came. The IPv6 way was kept throughout.
  EXPECT_EQ(network.routeQueries, 6U);

  // After lost notices, everything is asked anew.
  network.routeGone("2001:db8::/32");
  network.routeIs("2001:db8::/32", 9);
  EXPECT_EQ(ways->chosen(server6), 9U);
  network.noticesLost();
  EXPECT_EQ(ways->size(), 0U);
  EXPECT_EQ(ways->chosen(server6), 9U);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{8});
  // The seventh question follows the IPv6 route's return, and the loss of notices costs one more
  // for each of the two servers.
  EXPECT_EQ(network.routeQueries, 9U);
  EXPECT_TRUE(ways->devices({}).empty());
}

TEST_F(WayTableTest, KeysByTheWholeQuestionAndDropsOnlyWhatANoticeCanChange) {
  using Kind = RouteChange::Kind;
  network.routeIs("192.0.2.0/24", {3, 4});
  network.routeIs("198.51.100.0/24", 5);
  const IpGenAddr giaddr = IpAddr{{10, 0, 0, 1}};
  // It has the destination of the plain question but also a source, a protocol and ports, so it is
  // kept as an entry of its own.
  const RouteQuestion fromGiaddr = sentFrom(kServer, giaddr);
  const RouteQuestion other{.destination = IpAddr{{198, 51, 100, 7}}};
  EXPECT_EQ(ways->devices(server), (std::vector<U32>{3, 4}));
  EXPECT_EQ(ways->chosen(fromGiaddr), 3U);
  EXPECT_EQ(ways->devices(other), std::vector<U32>{5});
  ASSERT_EQ(network.routeQuestions.size(), 3U);
  EXPECT_EQ(network.routeQuestions[1], fromGiaddr);
  EXPECT_EQ(ways->size(), 3U);

  // Passes on the notice alone and leaves the fake's routes as they are, so the size shows just
  // what the notice dropped.
  const auto remaining = [&](const RouteChange& change) {
    network.routingChanged(change);
    return ways->size();
  };
  // Of another link, address or object: nothing goes.
  EXPECT_EQ(remaining({.kind = Kind::link, .ifIndex = 9}), 3U);
  EXPECT_EQ(remaining({.kind = Kind::nextHop, .nextHop = 50}), 3U);
  EXPECT_EQ(remaining({.kind = Kind::address, .ifIndex = 9, .address = IpAddr{{10, 0, 0, 2}}}), 3U);
  // The ways by a link, from an address.
  EXPECT_EQ(remaining({.kind = Kind::link, .ifIndex = 5}), 2U);
  // The way goes because its source is this address, although no way uses link 9.
  EXPECT_EQ(remaining({.kind = Kind::address, .ifIndex = 9, .address = giaddr}), 1U);
  // Link 4 is the second device of the way; a change to any of its devices drops it.
  EXPECT_EQ(remaining({.kind = Kind::link, .ifIndex = 4}), 0U);
  // Those that a route covers, whatever their source; a rule's change may change any.
  ways->devices(server);
  ways->devices(fromGiaddr);
  ways->devices(other);
  network.routeIs("192.0.2.0/25", 6);
  EXPECT_EQ(ways->size(), 1U);
  EXPECT_EQ(ways->devices(fromGiaddr), std::vector<U32>{6});
  EXPECT_EQ(remaining({}), 0U);
}

// What happens between the sending of a question and its answer.
enum class During { nothing, coveringRoute, otherRoute, lost };

TEST_F(WayTableTest, IsRightWhateverNoticeComesDuringAQuestion) {
  for (const During during :
       {During::nothing, During::coveringRoute, During::otherRoute, During::lost}) {
    for (const bool devicesFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(during) << devicesFirst);
      // Empties the table of what the previous round left.
      network.noticesLost();
      network.routeIs("192.0.2.0/24", {3, 4});
      network.routeIs("198.51.100.0/24", 5);
      const RouteQuestion bystander{.destination = IpAddr{{198, 51, 100, 7}}};
      ways->devices(bystander);
      // The hook takes itself away, so the change comes during the first question only and later
      // ones run undisturbed.
      network.duringQuestion = [&] {
        network.duringQuestion = nullptr;
        if (during == During::coveringRoute) network.routeIs("192.0.2.0/24", 7);
        if (during == During::otherRoute) network.routeIs("198.51.100.0/24", 8);
        if (during == During::lost) network.noticesLost();
      };
      const std::vector<U32> before = {3, 4};
      const std::vector<U32> after = during == During::coveringRoute ? std::vector<U32>{7} : before;
      const unsigned queries = network.routeQueries;
      // The answer given before the change serves the question, but is not kept.
      const bool kept = during == During::nothing;
      if (devicesFirst) {
        EXPECT_EQ(ways->devices(server), before);
        EXPECT_EQ(ways->chosen(server), after.front());
        // An answer about the devices does not hold the choice between 3 and 4, so chosen() asks a
        // second time even if the first answer was kept.
        EXPECT_EQ(network.routeQueries - queries, 2U);
      } else {
        EXPECT_EQ(ways->chosen(server), before.front());
        EXPECT_EQ(ways->devices(server), after);
        // An answer about the choice holds the devices too, so one question does if it was kept.
        // Any notice during the question prevents that, even one about another route, hence two.
        EXPECT_EQ(network.routeQueries - queries, kept ? 1U : 2U);
      }
      EXPECT_EQ(ways->devices(server), after);
      EXPECT_EQ(ways->chosen(server), after.front());
      EXPECT_EQ(ways->devices(bystander),
                during == During::otherRoute ? std::vector<U32>{8} : std::vector<U32>{5});
    }
  }
}

TEST_F(WayTableTest, ReadsTheNoticesThatWaitBeforeItAsks) {
  network.routeIs("192.0.2.0/24", {3, 4});
  // From here the table knows the two devices but not which of them is taken.
  EXPECT_EQ(ways->devices(server), (std::vector<U32>{3, 4}));
  // The choice was not asked for. The notice that waits drops the entry before the question.
  network.noticesWait = true;
  network.routeIs("192.0.2.0/24", 7);
  EXPECT_EQ(ways->chosen(server), 7U);
  // Had the old entry only been filled in, the choice of 7 would stand beside the devices 3 and 4.
  EXPECT_EQ(ways->devices(server), std::vector<U32>{7});
  network.routeIs("192.0.2.0/24", 8);
  network.noticesLost();
  EXPECT_EQ(ways->chosen(server), 7U);  // Nothing asks, so nothing is read.
  // A question about some other destination makes the table read what waits. The loss of notices
  // empties it, and only this new way is left.
  ways->devices({.destination = IpAddr{{10, 0, 0, 1}}});
  EXPECT_EQ(ways->size(), 1U);
  EXPECT_EQ(ways->chosen(server), 8U);
}

TEST_F(WayTableTest, KeepsNoWayWithoutAnAnswer) {
  network.routeIs("192.0.2.0/24", 3);
  network.noAnswer = true;
  EXPECT_TRUE(ways->devices(server).empty());
  // Silence is not the same as having no route. If it were kept as an empty way, the server would
  // stay unreachable until some notice dropped it.
  EXPECT_EQ(ways->size(), 0U);
  EXPECT_EQ(ways->unkept(), 1U);
  // The fake withholds one answer only, so this second question finds the route.
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  EXPECT_EQ(ways->size(), 1U);
}

TEST_F(WayTableTest, KeepsTheWaysOfEachKindWithinItsBound) {
  network.routeIs("0.0.0.0/0", 3);
  ways->devices(server);
  // Spreads the number over the last three bytes, giving each number below 2^24 its own address.
  const auto named = [](U32 i) -> RouteQuestion {
    return {.destination = IpAddr{{10, U8(i >> 16), U8(i >> 8), U8(i)}}};
  };
  // Destinations that packets name push out none that the configuration names.
  for (U32 i = 0; i < WayTable::kMostWays + 10; ++i) {
    ways->devices(named(i), WayTable::Named::byPacket);
  }
  // The bound holds for each kind apart: a full set of ways named by packets, and the server's
  // own.
  EXPECT_EQ(ways->size(), WayTable::kMostWays + 1);
  unsigned queries = network.routeQueries;
  ways->devices(server);
  EXPECT_EQ(network.routeQueries, queries);
  ways->devices(named(0), WayTable::Named::byPacket);
  // Ten more were asked than fit, so the first of them was pushed out and must be asked again.
  EXPECT_EQ(network.routeQueries, queries + 1);

  // Among the configured ones, the least recently asked goes.
  for (U32 i = 0; i < WayTable::kMostWays + 10; ++i) {
    ways->devices(named(i + (1 << 20)));
    // Asking now and then keeps the server recent, though it is the oldest entry. Without this it
    // would be the first to go.
    if (i % 1000 == 0) ways->devices(server);
  }
  EXPECT_EQ(ways->size(), 2 * WayTable::kMostWays);
  queries = network.routeQueries;
  ways->devices(server);
  EXPECT_EQ(network.routeQueries, queries);
  ways->devices(named(1 << 20));
  EXPECT_EQ(network.routeQueries, queries + 1);
}

TEST_F(WayTableTest, TrustsNoKeptWayWhileNoticesWaitBeyondAReading) {
  network.routeIs("192.0.2.0/24", 3);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  network.noticesWait = true;
  // A route's change is heard as its removal and its making.
  network.noticesPerReading = 2;
  network.routeIs("198.51.100.0/24", 5);
  network.routeIs("192.0.2.0/25", 6);
  network.readNotices();
  // The notice that covers the way waits behind the one read: the kernel answers, and its answer
  // is not kept.
  const unsigned queries = network.routeQueries;
  EXPECT_EQ(ways->devices(server), std::vector<U32>{6});
  EXPECT_EQ(ways->chosen(server), 6U);
  EXPECT_EQ(network.routeQueries, queries + 2);
  EXPECT_EQ(ways->unkept(), 2U);
  network.readNotices();
  EXPECT_EQ(ways->devices(server), std::vector<U32>{6});
  EXPECT_EQ(ways->devices(server), std::vector<U32>{6});
  // Once the rest has been read, one more question is asked and kept, and the second call is
  // answered from it: three in all, not four.
  EXPECT_EQ(network.routeQueries, queries + 3);
  EXPECT_EQ(ways->unkept(), 2U);
}

TEST_F(WayTableTest, ALinkThatComesUpDropsEveryWay) {
  using Kind = RouteChange::Kind;
  network.routeIs("192.0.2.0/24", 3);
  // Asks before each notice, so that there is a way to drop and a size of 0 can only come from the
  // notice.
  const auto kept = [&](const RouteChange& change) {
    ways->devices(server);
    network.routingChanged(change);
    return ways->size();
  };
  // A link not heard of before may have been down, and its routes unused.
  EXPECT_EQ(kept({.kind = Kind::link, .ifIndex = 9, .up = true}), 0U);
  // The link was already known to be up, so nothing can have come back and the way stays.
  EXPECT_EQ(kept({.kind = Kind::link, .ifIndex = 9, .up = true}), 1U);
  EXPECT_EQ(kept({.kind = Kind::link, .ifIndex = 9, .up = false}), 1U);
  // Having gone down in between, the link may bring back routes that no notice of their own
  // announces, so even a way by link 3 is dropped.
  EXPECT_EQ(kept({.kind = Kind::link, .ifIndex = 9, .up = true}), 0U);
  // The way by a link that goes down goes with it.
  EXPECT_EQ(kept({.kind = Kind::link, .ifIndex = 3, .up = false}), 0U);
}

}  // namespace
}  // namespace Pelko
