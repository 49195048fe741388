// DHCP unique identifiers (RFC 8415, section 11; RFC 6355), and the client key made of one.
#pragma once

#include "platform/dhcp/Dhcp6Message.h"

namespace DhcpLib {

inline constexpr U16 kDuidLlt = 1;
inline constexpr U16 kDuidEn = 2;
inline constexpr U16 kDuidLl = 3;
inline constexpr U16 kDuidUuid = 4;
inline constexpr U16 kHardwareTypeEthernet = 1;

/// Fields that the type does not carry are zero or empty. A DUID-LLT's time is left out, so that a
/// client stays the same when it makes its DUID anew.
struct Dhcp6Duid {
  U16 duidType = 0;
  U16 hardwareType = 0;
  Pelko::EthAddr llAddr;
  Fenna::Bytes uuid;
  U32 entno = 0;
  Fenna::Bytes entId;
  VEK_FIELDS(Dhcp6Duid, duidType, hardwareType, llAddr, uuid, entno, entId);

  /// Takes a DUID-EN, and any other of 10, 14 or 18 bytes, unless it is too short for its type.
  static std::optional<Dhcp6Duid> parse(Fenna::ByteView bytes);
  /// From the message's Client Identifier option.
  static std::optional<Dhcp6Duid> ofClient(const Dhcp6Message& message);
};

}  // namespace DhcpLib

namespace Ip::Helper::DhcpRelay {

/// A client, or with `xid` one exchange of a client. The default value stands for none.
struct Dhcp6DuidMacBindingKey {
  DhcpLib::Dhcp6Duid duid;
  U32 xid = 0;
  VEK_FIELDS(Dhcp6DuidMacBindingKey, duid, xid);

  bool empty() const { return *this == Dhcp6DuidMacBindingKey{}; }
};

/// The key of the message's client; empty without a usable Client Identifier.
Dhcp6DuidMacBindingKey getClientKey(const DhcpLib::Dhcp6Message& message);
/// The same, with the transaction id.
Dhcp6DuidMacBindingKey getDuidMacBindingKey(const DhcpLib::Dhcp6Message& message);

}  // namespace Ip::Helper::DhcpRelay
