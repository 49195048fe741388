#include <gtest/gtest.h>

#include "tests/unit/support/Dhcp4Message.h"

namespace DhcpLib {
namespace {

using Testing::Dhcp4Message, Testing::kEnd, Testing::octets, Testing::tlv;

// The one walk gives what the readers of single options give, for the first option of each code,
// in the options field and in the fields that option 52 lends.
TEST(DhcpOptionsTest, OneWalkReadsWhatEachOptionsReaderReads) {
  const std::string server = tlv(54, octets("192.0.2.9"));
  const std::string wanted = tlv(50, octets("10.0.0.7"));
  const struct {
    Dhcp4Message message;
    DhcpMsgType type;
    const char* serverId;
    const char* requestedIp;
  } cases[] = {
      {{.options = tlv(53, "\x03") + server + wanted + kEnd},
       DhcpMsgType::request,
       "192.0.2.9",
       "10.0.0.7"},
      {{.options = kEnd}, DhcpMsgType::bootp, "0.0.0.0", "0.0.0.0"},
      // The first of a code counts, even when it holds nothing that can be read.
      {{.options = tlv(53, "") + tlv(53, "\x01") + tlv(54, "\1\2") + server + kEnd},
       DhcpMsgType::bootp,
       "0.0.0.0",
       "0.0.0.0"},
      {{.options = tlv(53, "\x05") + server + tlv(54, octets("192.0.2.1")) + kEnd},
       DhcpMsgType::ack,
       "192.0.2.9",
       "0.0.0.0"},
      // Past the End, nothing; in `file`, where option 52 lends it, the rest.
      {{.options = tlv(53, "\x02") + kEnd + server}, DhcpMsgType::offer, "0.0.0.0", "0.0.0.0"},
      {{.file = server + wanted + kEnd, .options = tlv(52, "\x01") + tlv(53, "\x01") + kEnd},
       DhcpMsgType::discover,
       "192.0.2.9",
       "10.0.0.7"},
      // An option that runs past the message ends the walk.
      {{.options = tlv(53, "\x01") + "\x36\x09\1\2"}, DhcpMsgType::discover, "0.0.0.0", "0.0.0.0"},
  };
  for (const auto& [message, type, serverId, requestedIp] : cases) {
    const std::string text = message.text();
    const Fenna::ByteView bytes = Fenna::bytesOf(text);
    const OptionsRead read = readOptions(bytes);
    EXPECT_EQ(read.type, type) << testing::PrintToString(text);
    EXPECT_EQ(read.serverId, *Pelko::IpAddr::parse(serverId)) << testing::PrintToString(text);
    EXPECT_EQ(read.requestedIp, *Pelko::IpAddr::parse(requestedIp));
    EXPECT_EQ(read.type, getDhcpMsgType(bytes));
    EXPECT_EQ(read.serverId, getServerId(bytes));
    EXPECT_EQ(read.requestedIp, getRequestedIpOption(bytes));
  }
  // No cookie, no options; a message shorter than its header neither.
  EXPECT_EQ(readOptions(Fenna::bytesOf(std::string(240, '\0'))).type, DhcpMsgType::bootp);
  EXPECT_EQ(readOptions(Fenna::bytesOf(std::string("\1\1\6"))).type, DhcpMsgType::bootp);
}

}  // namespace
}  // namespace DhcpLib
