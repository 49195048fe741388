// The capture filter of option 79, run by the kernel itself on a socket pair.
#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DhcpRelay/v6/ClientFrameFilter.h"
#include "tests/unit/DhcpRelay/v6/Dhcp6Rig.h"

namespace Testing::Dhcp6 {
namespace {

/// How many bytes of the frame the filter keeps; 0 when it refuses it.
std::size_t kept(const Bytes& frame) {
  // The filter sits on the receiving end and must be attached before the send, because the kernel
  // runs it as the datagram is queued.
  std::array<int, 2> pair{};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair.data()), 0);
  auto program = Ip::Helper::DhcpRelay::clientFrameFilter();
  const sock_fprog attached{U16(program.size()), reinterpret_cast<sock_filter*>(program.data())};
  EXPECT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached), 0);
  // A refused datagram is dropped silently, so the send reports the full size either way and only
  // the receive shows the verdict.
  EXPECT_EQ(send(pair[0], frame.data(), frame.size(), 0), ssize_t(frame.size()));
  // The spare byte keeps the buffer from being what limits the length.
  Bytes received(frame.size() + 1);
  // The socket does not block, so after a refusal this returns -1 at once instead of hanging, and
  // the result becomes 0.
  const ssize_t length = recv(pair[1], received.data(), received.size(), 0);
  for (const int fd : pair) close(fd);
  return std::max<ssize_t>(length, 0);
}

Bytes tagged(Bytes frame, U16 type) {
  // The tag goes behind the two six-byte MAC addresses and names VLAN 10. Every later offset grows
  // by 4: the port's low byte moves from 57 to 61.
  frame.insert(frame.begin() + 12, {U8(type >> 8), U8(type), 0, 10});
  return frame;
}

Bytes changed(Bytes frame, std::size_t offset, U8 value) {
  frame.at(offset) = value;
  return frame;
}

TEST(ClientFrameFilter, KeepsWholeClientFramesToTheRelaysGroupAndNothingElse) {
  // The 65,000-byte option exposes a filter that accepts the frame but cuts it short.
  const Bytes frame = frameOf(message(kSolicit, kClientId + option(100, Bytes(65'000))));
  const std::pair<const char*, Bytes> whole[] = {
      {"untagged", frame},
      {"802.1Q", tagged(frame, 0x8100)},
      {"802.1ad", tagged(frame, 0x88a8)},
      {"0x9100", tagged(frame, 0x9100)},
  };
  for (const auto& [name, bytes] : whole) EXPECT_EQ(kept(bytes), bytes.size()) << name;

  // Untagged, the IPv6 header starts at 14 and UDP at 54. So 12 and 13 hold the EtherType, 20 the
  // next header, 38 to 53 the destination and 57 the low byte of its port, where 0x22 turns 547
  // into 546.
  const std::pair<const char*, Bytes> refused[] = {
      {"two tags", tagged(tagged(frame, 0x8100), 0x88a8)},
      {"IPv4", changed(changed(frame, 12, 0x08), 13, 0x00)},
      {"an extension header", changed(frame, 20, 0)},
      {"to another port", changed(frame, 57, 0x22)},
      {"to a unicast address", changed(frame, 38, 0x20)},
      {"to another group", changed(frame, 53, 0x03)},
      {"tagged, to another port", changed(tagged(frame, 0x8100), 61, 0x22)},
      {"tagged, to another group", changed(tagged(frame, 0x8100), 57, 0x03)},
      {"tagged, an extension header", changed(tagged(frame, 0x8100), 24, 0)},
  };
  for (const auto& [name, bytes] : refused) EXPECT_EQ(kept(bytes), 0U) << name;
}

}  // namespace
}  // namespace Testing::Dhcp6
