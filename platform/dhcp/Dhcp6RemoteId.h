// The Remote-Id option (RFC 4649) as this system writes it: an enterprise number, the switch's MAC
// address as a DUID-LL, and a part that names where the client is.
#pragma once

#include "platform/dhcp/Dhcp6Message.h"
#include "platform/net/Names.h"

namespace DhcpLib {

/// What could be read of a Remote-Id, which may be anybody's; the rest is zero or empty.
struct Dhcp6RemoteId {
  U32 entno = 0;
  Pelko::EthAddr mac;
  /// Both or neither; from the text "<port>:<VLAN>" of appendPortRemoteId.
  Pelko::IntfId port;
  std::optional<Bridging::VlanId> vlan;

  static Dhcp6RemoteId parse(Fenna::ByteView data);
};

void appendRemoteId(Pelko::Pkt& pkt, U32 entno, const Pelko::EthAddr& mac,
                    Fenna::ByteView interfacePart);

/// Snooping's form: an interface id of 0 and a sub-option with the text.
void appendPortRemoteId(Pelko::Pkt& pkt, U32 entno, const Pelko::EthAddr& mac,
                        std::string_view portAndVlan);

/// The number that stands for an interface in a Remote-Id: the same on every machine and run.
U64 interfaceIdOf(const Pelko::IntfId& intf);

}  // namespace DhcpLib
