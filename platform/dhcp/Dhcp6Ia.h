// The addresses in a DHCPv6 message's identity associations (RFC 8415, sections 21.4 and 21.6).
#pragma once

#include "platform/dhcp/Dhcp6Message.h"

namespace DhcpLib {

/// The first IA Address of any IA_NA, or ::.
inline Pelko::Ip6Addr getIanaAddr(const Dhcp6Message& message) {
  for (const Dhcp6Option& option : message.options()) {
    if (option.optType() != Dhcp6OptType::iaNa) continue;
    for (const Dhcp6Option& sub : option.subOptions<Dhcp6Iana>()) {
      const auto* iaAddr = sub.body<Dhcp6IaAddr>();
      if (sub.optType() == Dhcp6OptType::iaAddr && iaAddr) return iaAddr->address;
    }
  }
  return {};
}

/// Whether the message is an Advertise with an IA_NA that offers an address. A server that has
/// none for one IA_NA says so in that IA_NA, and may still offer one in the next.
inline bool hasAddress(const Dhcp6Message& message) {
  if (message.msgType() != Dhcp6MsgType::advertise) return false;
  for (const Dhcp6Option& option : message.options()) {
    if (option.optType() == Dhcp6OptType::iaNa &&
        option.subOptions<Dhcp6Iana>().find(Dhcp6OptType::iaAddr)) {
      return true;
    }
  }
  return false;
}

}  // namespace DhcpLib
