// The Interface-Id option (RFC 8415, section 21.18) as the relay writes it. A server echoes it, so
// it brings back all that is needed to deliver the reply, and the relay keeps no state.
#pragma once

#include "platform/dhcp/Dhcp6Message.h"
#include "platform/net/Names.h"

namespace DhcpLib {

/// The VXLAN tunnel endpoint behind which a client sits.
struct TunnelEndpoint {
  Pelko::IpGenAddr ip;
  Pelko::EthAddr mac;

  /// Half an endpoint is none.
  explicit operator bool() const { return !ip.isZero() && !mac.isZero(); }
};

/// A view: its names point into the packet that it was parsed from, or at the names it was made of.
struct Dhcp6InterfaceId {
  enum class Format {
    /// The length of the VRF's name in one byte, that name, and the interface's; no endpoint.
    names,
    /// Items of a one-byte type, a one-byte length and a value.
    items,
  };

  std::string_view intfName;
  std::string_view vrfName;
  TunnelEndpoint endpoint;

  void appendTo(Pelko::Pkt& pkt, Format format) const;
  /// None for data that appendTo cannot have written.
  static std::optional<Dhcp6InterfaceId> parse(Fenna::ByteView data, Format format);
};

}  // namespace DhcpLib
