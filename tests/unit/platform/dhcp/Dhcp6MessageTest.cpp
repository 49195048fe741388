#include <gtest/gtest.h>

#include "platform/dhcp/Dhcp6Message.h"

namespace DhcpLib {
namespace {

using namespace std::string_literals;

std::string option(U16 type, const std::string& data) {
  return {char(type >> 8), char(type & 0xff), char(data.size() >> 8), char(data.size() & 0xff)};
}

std::string tlv(U16 type, const std::string& data) { return option(type, data) + data; }

const std::string kSolicit = "\x01\x00\x00\x07"s + tlv(1, "duid") + tlv(8, "\0\0"s);

std::string relayForward(const std::string& options) {
  return "\x0c\x00"s + std::string(32, '\0') + options;
}

// Options must fill each envelope, and the message that the first Relay Message holds, exactly.
TEST(Dhcp6MessageTest, WellFormedWhereOptionsFillTheirContainer) {
  const struct {
    std::string bytes;
    bool wellFormed;
  } cases[] = {
      {kSolicit, true},
      {"\x01\x00\x00\x07"s, true},
      {kSolicit + "\x00"s, false},
      {kSolicit + "\x00\x01\x00"s, false},
      {kSolicit + option(1, "abc") + "ab", false},
      {relayForward(tlv(18, "port") + tlv(9, kSolicit)), true},
      {relayForward(tlv(9, kSolicit + "\x00"s)), false},
      {relayForward(tlv(9, relayForward(tlv(9, kSolicit)))), true},
      // Only the first Relay Message is opened.
      {relayForward(tlv(9, kSolicit) + tlv(9, "\x01")), true},
      {relayForward(tlv(18, "port")), true},
      {relayForward(tlv(9, kSolicit) + option(18, "port")), false},
      // A message of a type unknown here is not looked into.
      {"\x7f\x00\x00\x00\x01"s, true},
  };
  for (const auto& [bytes, wellFormed] : cases) {
    const auto message = Dhcp6Message::parse(Fenna::bytesOf(bytes));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->wellFormed(), wellFormed) << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace DhcpLib
