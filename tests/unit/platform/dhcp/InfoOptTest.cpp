#include <gtest/gtest.h>

#include <random>

#include "platform/dhcp/InfoOpt.h"
#include "tests/unit/support/Dhcp4Message.h"

namespace DhcpLib {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using Testing::Dhcp4Message, Testing::kEnd, Testing::octets, Testing::tlv;

const std::string kType = tlv(53, "\x01");

/// The message afterwards, or "refused", in which case it must be as it was.
std::string prepared(const Dhcp4Message& message, BootpOption op, const InfoOpt& info = {}) {
  const auto pkt = message.pkt();
  pkt->newSharedHeadData(42);
  const bool done = preparePacket(*pkt, op, info, 42);
  const std::string result(Fenna::textOf(pkt->data().subspan(42)));
  if (done) return result;
  EXPECT_EQ(result, message.text());
  return "refused";
}

std::string with(const std::string& options) { return Dhcp4Message{.options = options}.text(); }

TEST(InfoOptTest, WritesEverySubOptionInOrderAndReadsItBack) {
  const InfoOpt info{.circuitId = "c",
                     .remoteId = "\0r"sv,
                     .linkSelection = *Pelko::IpAddr::parse("10.0.0.0"),
                     .vendorIntfName = "Vlan7",
                     .tunnelEndpoint = *Pelko::IpGenAddr::parse("192.0.2.7"),
                     .serverIdOverride = *Pelko::IpAddr::parse("10.0.0.1"),
                     .vssVrfName = "red",
                     .vssControl = true,
                     .enterpriseNumber = 0x01020304};
  const std::string vendor = "\1\2\3\4\x0d" + tlv(1, "Vlan7") + tlv(2, octets("192.0.2.7"));
  const std::string option =
      tlv(82, tlv(1, "c") + tlv(2, "\0r"s) + tlv(5, octets("10.0.0.0")) + tlv(9, vendor) +
                  tlv(11, octets("10.0.0.1")) + tlv(151, "\0red"s) + tlv(152, ""));
  const std::string message = prepared({}, BootpOption::bootRequest, info);
  EXPECT_EQ(message, with(kType + option + kEnd));
  EXPECT_EQ(parseInfoOpt(Fenna::bytesOf(message), 0x01020304), info);
  EXPECT_EQ(parseInfoOpt(Fenna::bytesOf(message), 9)->vendorIntfName, "");
}

TEST(InfoOptTest, Insertion) {
  const std::string ours = tlv(82, tlv(1, "c") + tlv(151, "\xff"));
  const std::string theirs = tlv(1, "port") + tlv(6, "sub");
  const std::string forged = tlv(5, "abcd") + tlv(9, "x") + tlv(11, "abcd") + tlv(152, "");
  const std::pair<std::string, std::string> cases[] = {
      {kType + kEnd + std::string(20, 0), with(kType + ours + kEnd + std::string(12, 0))},
      {kType, with(kType + ours + kEnd)},
      {tlv(82, theirs + forged) + kType + tlv(82, tlv(151, "\0blue"s)) + kEnd,
       with(kType + tlv(82, theirs + tlv(151, "\xff")) + kEnd + std::string(23, 0))},
      // Empty ids identify nothing: they go, and ours take their place if no other id is left.
      {kType + tlv(82, tlv(1, "") + tlv(2, "") + tlv(6, "sub")) + kEnd,
       with(kType + tlv(82, tlv(6, "sub") + tlv(1, "c") + tlv(151, "\xff")) + kEnd)},
      {kType + tlv(82, tlv(1, "") + tlv(2, "r")) + kEnd,
       with(kType + tlv(82, tlv(2, "r") + tlv(151, "\xff")) + kEnd)},
      {kType + tlv(82, tlv(1, std::string(251, 'x'))) + kEnd, "refused"},
      {kType + tlv(82, "\x01\x05x") + kEnd, "refused"},
      {kType + "\x0c\x09x", "refused"},
      {kType + "\x0c", "refused"},
  };
  for (const auto& [options, expected] : cases) {
    EXPECT_EQ(prepared({.options = options}, BootpOption::bootRequest,
                       {.circuitId = "c", .vssVrfName = "default"}),
              expected);
  }
  EXPECT_NE(prepared({}, BootpOption::bootRequest, {.circuitId = std::string(253, 'x')}),
            "refused");
  for (const std::size_t length : {254, 256, 300}) {
    const std::string name(length, 'x');
    EXPECT_EQ(prepared({}, BootpOption::bootRequest, {.circuitId = name}), "refused");
    EXPECT_EQ(prepared({}, BootpOption::bootRequest, {.vendorIntfName = name}), "refused");
  }
}

TEST(InfoOptTest, AnEmptyIdReadsAsAbsent) {
  const auto read = [](const std::string& options) {
    return parseInfoOpt(Fenna::bytesOf(with(options + kEnd)));
  };
  EXPECT_EQ(read(tlv(82, tlv(1, "") + tlv(2, ""))), InfoOpt{});
  // The ids view the message.
  const std::string message =
      with(tlv(82, tlv(1, "c") + tlv(2, "r")) + tlv(82, tlv(1, "") + tlv(2, "")) + kEnd);
  const auto twice = parseInfoOpt(Fenna::bytesOf(message));
  EXPECT_EQ(twice->circuitId, "c");
  EXPECT_EQ(twice->remoteId, "r");
}

TEST(InfoOptTest, RemovalShrinksTheOptionsFieldButNotAnOverloadedOne) {
  const std::string option = tlv(82, tlv(1, "c"));
  EXPECT_EQ(prepared({.options = option + option + kType + kEnd + '\0'}, BootpOption::bootReply),
            with(kType + kEnd + '\0'));
  EXPECT_EQ(prepared({.options = kType + option + kEnd}, BootpOption::bootReply),
            with(kType + kEnd));
  EXPECT_EQ(prepared({}, BootpOption::bootReply), with(kType + kEnd));
  const std::string overload = tlv(52, "\x01") + kEnd;
  EXPECT_EQ(prepared({.file = option + kType + kEnd, .options = overload}, BootpOption::bootReply),
            (Dhcp4Message{.file = kType + kEnd, .options = overload}.text()));
}

TEST(InfoOptTest, RemovalOfOursLeavesAnotherAgentsOptionAsItWas) {
  const auto stripped = [](const Dhcp4Message& message) {
    const auto pkt = message.pkt();
    pkt->newSharedHeadData(42);
    OptionsLayout layout = readOptions(pkt->data().subspan(42)).layout;
    const bool done = removeRelaysOwnSubOptions(*pkt, layout, 42);
    const std::string result(Fenna::textOf(pkt->data().subspan(42)));
    EXPECT_EQ(layout, readOptions(pkt->data().subspan(42)).layout) << message.text();
    if (done) return result;
    EXPECT_EQ(result, message.text());
    return "refused"s;
  };
  const std::string theirs = tlv(1, "port") + tlv(2, "agent") + tlv(6, "sub");
  const std::string ours = tlv(5, octets("10.0.0.0")) + tlv(9, "\0\0\0\1\3\1\1x"s) +
                           tlv(11, octets("10.0.0.1")) + tlv(151, "\xff") + tlv(152, "");
  const std::string padding(9, 0);
  const std::pair<Dhcp4Message, std::string> cases[] = {
      // The message is shorter by what went, and its padding stays.
      {{.options = kType + tlv(82, theirs + ours) + kEnd + padding},
       with(kType + tlv(82, theirs) + kEnd + padding)},
      {{.options = tlv(82, tlv(5, "abcd") + tlv(1, "port") + tlv(152, "")) + kType + kEnd},
       with(tlv(82, tlv(1, "port")) + kType + kEnd)},
      // Split in two, and one held ours alone.
      {{.options = tlv(82, theirs) + kType + tlv(82, ours) + kEnd},
       with(tlv(82, theirs) + kType + kEnd)},
      {{.options = tlv(82, ours) + tlv(82, ours + theirs) + kEnd}, with(tlv(82, theirs) + kEnd)},
      // Another agent's empty option is its own too.
      {{.options = kType + tlv(82, "") + kEnd}, with(kType + tlv(82, "") + kEnd)},
      {{}, with(kType + kEnd)},
      // Where option 52 moved it, the field keeps its length.
      {{.file = tlv(82, ours + theirs) + kEnd, .options = tlv(52, "\x01") + kEnd},
       (Dhcp4Message{.file = tlv(82, theirs) + kEnd, .options = tlv(52, "\x01") + kEnd}.text())},
      {{.options = kType + tlv(82, "\x05\x05x") + kEnd}, "refused"},
      {{.options = kType + "\x52\x09x"}, "refused"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(stripped(message), expected) << message.text();
  }
}

TEST(InfoOptTest, TheLayoutFollowsTheOptionsThatMove) {
  const std::string option = tlv(82, tlv(1, "c"));
  const std::string server = tlv(54, octets("192.0.2.9"));
  const std::string overload = tlv(52, "\x01") + kEnd;
  const Dhcp4Message cases[] = {
      {.options = kType + option + server + kEnd},
      {.options = option + server + option + kType + kEnd + std::string(9, 0)},
      {.options = kType + server},
      {.file = option + server + kEnd, .options = overload},
      {.file = server + kEnd, .options = kType + option + overload},
  };
  const Pelko::IpAddr address = *Pelko::IpAddr::parse("10.0.0.1");
  for (const Dhcp4Message& message : cases) {
    for (const BootpOption op : {BootpOption::bootRequest, BootpOption::bootReply}) {
      const auto pkt = message.pkt();
      OptionsLayout layout = readOptions(pkt->data()).layout;
      ASSERT_TRUE(preparePacket(*pkt, op, {.circuitId = "ours"}, layout));
      EXPECT_EQ(layout, readOptions(pkt->data()).layout) << message.text();
      ASSERT_TRUE(setServerId(pkt->data(), layout, address));
      EXPECT_EQ(getServerId(pkt->data()), address) << message.text();
    }
  }
}

TEST(DhcpOptionsTest, OverloadIsFollowedOnce) {
  const auto typeOf = [](const Dhcp4Message& message) {
    return getDhcpMsgType(message.pkt()->data());
  };
  EXPECT_EQ(typeOf({.sname = kType, .options = tlv(52, "\x03")}), DhcpMsgType::discover);
  EXPECT_EQ(typeOf({.sname = kType, .options = kEnd}), DhcpMsgType::bootp);
  EXPECT_EQ(typeOf({.sname = kType, .file = tlv(52, "\x03"), .options = tlv(52, "\x01")}),
            DhcpMsgType::bootp);
}

TEST(InfoOptTest, NoMutationLeadsOutOfTheBuffer) {
  const std::string option = tlv(82, tlv(1, "c") + tlv(9, "\0\0\0\0\3\1\1x"s) + tlv(151, ""));
  const std::string seed =
      Dhcp4Message{.file = option, .options = tlv(52, "\x03") + tlv(54, "abcd") + option}.text();
  std::mt19937 random(1);
  for (int round = 0; round < 5000; ++round) {
    std::string text = seed;
    for (int i = 0; i < 2; ++i) text[(i ? 108 : 240) + random() % 24] = char(random() % 300 % 90);
    text.resize(text.size() - random() % 32);
    const auto pkt = Fenna::make<Pelko::Pkt>(Fenna::bytesOf(text));
    parseInfoOpt(pkt->data());
    setServerId(pkt->data(), {});
    OptionsLayout layout = readOptions(pkt->data()).layout;
    if (!preparePacket(*pkt, BootpOption::bootRequest, {.vssVrfName = "red"}, layout)) continue;
    ASSERT_EQ(layout, readOptions(pkt->data()).layout);
    ASSERT_EQ(parseInfoOpt(pkt->data(), layout, 0).value().vssVrfName, "red");
    const auto echoed = pkt->copy();
    OptionsLayout echoedLayout = layout;
    ASSERT_TRUE(removeRelaysOwnSubOptions(*echoed, echoedLayout));
    ASSERT_EQ(echoedLayout, readOptions(echoed->data()).layout);
    ASSERT_EQ(parseInfoOpt(echoed->data(), echoedLayout, 0).value().vssVrfName, "");
    ASSERT_TRUE(preparePacket(*pkt, BootpOption::bootReply, {}, layout));
    ASSERT_EQ(layout, readOptions(pkt->data()).layout);
    ASSERT_FALSE(findOption(pkt->data(), DhcpOption::relayAgentInfo));
  }
}

}  // namespace
}  // namespace DhcpLib
