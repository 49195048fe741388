// The message types of BOOTP (RFC 951) and DHCPv6 (RFC 8415). Packets can hold any other value.
#pragma once

#include "platform/runtime/Basics.h"

namespace DhcpLib {

enum class BootpOption : U8 { bootRequest = 1, bootReply = 2 };

enum class Dhcp6MsgType : U8 {
  solicit = 1,
  advertise = 2,
  request = 3,
  confirm = 4,
  renew = 5,
  rebind = 6,
  reply = 7,
  release = 8,
  decline = 9,
  reconfigure = 10,
  informationRequest = 11,
  relayForw = 12,
  relayRepl = 13,
};

inline constexpr U16 kBootpServerPort = 67;
inline constexpr U16 kBootpClientPort = 68;
inline constexpr U16 kDhcp6ClientPort = 546;
inline constexpr U16 kDhcp6ServerPort = 547;

}  // namespace DhcpLib
