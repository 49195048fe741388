#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/net/Headers.h"
#include "tests/unit/support/Rig.h"

namespace Pelko {
namespace {

using Testing::parse;

TEST(HeadersTest, ChecksumsMatchKnownPackets) {
  auto header = *Vek::fromHex("45000073000040004011ffffc0a80001c0a800c7");
  setIpChecksum(header);
  EXPECT_EQ(viewAt<IpHdr>(std::span(header))->checksum, 0xb861);
  EXPECT_EQ(internetChecksum(*Vek::fromHex("0001f203f4f5f6f701")), U16(~0xdef2));

  // With these two bytes the sum comes to zero, which must not go out as "no checksum".
  const auto message = Fenna::make<Pkt>(*Vek::fromHex("ffd7"));
  ASSERT_TRUE(encapsulate(
      *message, UdpFrame<Ip6Addr>{.src = parse<Ip6Addr>("::1"), .dst = parse<Ip6Addr>("::2")}));
  EXPECT_EQ(message->at<UdpHdr>(54)->checksum, 0xffff);

  // Every length and alignment, against a sum taken one big-endian word at a time.
  std::vector<U8> bytes(70);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = U8(i < 40 ? 0xff - i % 3 : i * 37);
  for (std::size_t start = 0; start < 3; ++start) {
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      U64 sum = 0;
      for (std::size_t i = 0; i < length; ++i) sum += U64(bytes[start + i]) << (i % 2 ? 0 : 8);
      while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
      EXPECT_EQ(internetChecksum(std::span(bytes).subspan(start, length)), U16(~sum))
          << start << " " << length;
    }
  }
}

TEST(HeadersTest, AnIpv6AddressIsSpeltAsTheSystemSpellsIt) {
  for (unsigned groupsInUse = 0; groupsInUse < 256; ++groupsInUse) {
    Ip6Addr address;
    for (std::size_t i = 0; i < 16; ++i) {
      if (groupsInUse >> i / 2 & 1) address.bytes[i] = U8(i * 17);
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    EXPECT_EQ(address.stringValue(), inet_ntop(AF_INET6, &address, text.data(), text.size()));
  }
}

TEST(HeadersTest, AMacAddressIsSpeltInLowerCaseHexWithColons) {
  for (const std::string_view text :
       {"00:00:00:00:00:00", "0a:1b:2c:3d:4e:5f", "ff:ff:ff:ff:ff:ff"}) {
    EXPECT_EQ(EthAddr::parse(text)->stringValue(), text);
  }
  EXPECT_EQ(EthAddr::broadcast().stringValue(), "ff:ff:ff:ff:ff:ff");
}

TEST(HeadersTest, APacketGrowsAtBothEndsAndItsViewsStayInside) {
  const auto pkt = Fenna::make<Pkt>(*Vek::fromHex("0102"));
  pkt->newSharedHeadData(1000);
  pkt->newSharedTailData(1);
  pkt->delSharedHeadData(999);
  EXPECT_EQ(Vek::toHex(pkt->data()), "00010200");
  EXPECT_EQ(*pkt->at<Be16>(2), 0x0200);
  EXPECT_EQ(pkt->at<Be16>(3), nullptr);
  EXPECT_EQ(pkt->at<Be16>(SIZE_MAX), nullptr);
  pkt->newSharedTailData(65504);
  EXPECT_FALSE(encapsulate(*pkt, UdpFrame<IpAddr>{}));
}

}  // namespace
}  // namespace Pelko
