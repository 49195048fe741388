// The fixed part of a BOOTP or DHCPv4 message (RFC 951, RFC 2131), as a view for Pkt::at<H>.
#pragma once

#include "platform/dhcp/MessageTypes.h"
#include "platform/net/Headers.h"

namespace DhcpLib {

struct DhcpHdr {
  static constexpr U16 kBroadcastFlag = 0x8000;

  BootpOption op;
  U8 htype;
  U8 hlen;
  U8 hops;
  Pelko::Be32 xid;
  Pelko::Be16 secs;
  Pelko::Be16 flags;
  Pelko::IpAddr ciaddr;
  Pelko::IpAddr yiaddr;
  Pelko::IpAddr siaddr;
  Pelko::IpAddr giaddr;
  std::array<U8, 16> chaddr;
  std::array<U8, 64> sname;
  std::array<U8, 128> file;

  bool broadcast() const { return flags & kBroadcastFlag; }
  /// The first six bytes of chaddr, whatever htype and hlen say.
  Pelko::EthAddr clientMac() const { return Pelko::EthAddr::from(chaddr); }
};
static_assert(sizeof(DhcpHdr) == 236);

}  // namespace DhcpLib
