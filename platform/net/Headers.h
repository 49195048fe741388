// Views of the Ethernet, IPv4 (RFC 791), IPv6 (RFC 8200) and UDP (RFC 768) headers, for
// Pkt::at<H>(offset), with their checksums (RFC 1071).
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Pkt.h"

namespace Pelko {

/// A number in network byte order, at any alignment.
template <class T>
class Be {
 public:
  Be() = default;
  Be(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes_[i] = U8(value >> 8 * (sizeof(T) - 1 - i));
  }
  operator T() const {
    T value = 0;
    for (const U8 byte : bytes_) value = T(value << 8 | byte);
    return value;
  }
  Fenna::ByteView bytes() const { return bytes_; }
  void traceTo(Zipmark::Record& record) const { record.put(T(*this)); }

 private:
  std::array<U8, sizeof(T)> bytes_{};
};
using Be16 = Be<U16>;
using Be32 = Be<U32>;

inline constexpr U16 kEthTypeIp = 0x0800;
inline constexpr U16 kEthTypeDot1Q = 0x8100;
/// The type that stacked tags had before 802.1ad; Linux takes it for no tag.
inline constexpr U16 kEthTypeQinQ = 0x9100;
inline constexpr U16 kEthTypeIp6 = 0x86dd;
inline constexpr U8 kIpProtoUdp = 17;

/// 802.1Q, 802.1ad, and the type that stacked tags had before 802.1ad.
constexpr bool isVlanTagType(U16 ethType) {
  return ethType == kEthTypeDot1Q || ethType == 0x88a8 || ethType == kEthTypeQinQ;
}

struct EthHdr {
  EthAddr dst;
  EthAddr src;
  Be16 ethType;
};

/// What follows an Ethernet header whose type is kEthTypeDot1Q.
struct Dot1QHdr {
  Be16 tci;
  Be16 ethType;

  U16 vlan() const { return tci & 0x0fff; }
};

struct IpHdr {
  U8 versionAndLength;
  U8 tos;
  Be16 totalLen;
  Be16 id;
  Be16 fragment;
  U8 ttl;
  U8 protocol;
  Be16 checksum;
  IpAddr src;
  IpAddr dst;

  U8 version() const { return versionAndLength >> 4; }
  /// As the header claims it: the caller checks it against the packet.
  std::size_t headerBytes() const { return std::size_t(versionAndLength & 0x0f) * 4; }
  bool isFragment() const { return (fragment & 0x3fff) != 0; }
};

struct Ip6Hdr {
  Be32 versionClassAndFlow;
  Be16 payloadLen;
  U8 nextHeader;
  U8 hopLimit;
  Ip6Addr src;
  Ip6Addr dst;

  U8 version() const { return U8(versionClassAndFlow >> 28); }
};

/// RFC 8200, section 4.5. The offset counts bytes, a multiple of 8, with the more-fragments flag in
/// its low bit.
struct Ip6FragmentHdr {
  U8 nextHeader;
  U8 reserved = 0;
  Be16 offsetAndMore;
  Be32 id;
};

struct UdpHdr {
  Be16 srcPort;
  Be16 dstPort;
  Be16 len;
  Be16 checksum;
};

/// The Internet checksum. It is 0 over bytes that include their correct checksum.
U16 internetChecksum(Fenna::ByteView bytes, U64 initialSum = 0);

/// Sets the checksum of the IPv4 header that `header` spans exactly.
void setIpChecksum(std::span<U8> header);

/// The checksum over the pseudo-header and `datagram` (UDP header and data); 0 if it is correct.
U16 udpChecksum(const IpGenAddr& src, const IpGenAddr& dst, Fenna::ByteView datagram);

/// Sets the checksum of `datagram`. A result of 0, which would mean "none", goes out as 0xffff.
void setUdpChecksum(const IpGenAddr& src, const IpGenAddr& dst, std::span<U8> datagram);

/// Sets the lengths and checksums of a UDP datagram, from its IP header to its end, after its data
/// has changed. False, with nothing changed, if it has become too long for its IP header.
bool updateIpUdpHeader(std::span<U8> packet);
bool updateIp6UdpHeader(std::span<U8> packet);

/// Puts an 802.1Q tag behind the MAC addresses of a frame that has at least an Ethernet header.
void insertVlanTag(Pkt& frame, U16 tci, U16 tagType = kEthTypeDot1Q);

/// Leaves such a frame with one 802.1Q tag for `vlan`, or with none. A tag keeps its priority.
void fixupPktVlanTag(Pkt& frame, std::optional<U16> vlan);

/// Ethernet, IP and UDP headers, to put in front of a message.
template <class Addr>
struct UdpFrame {
  EthAddr srcMac;
  EthAddr dstMac;
  Addr src;
  Addr dst;
  Port srcPort;
  Port dstPort;
  U8 ttl;
  U8 tos = 0;
};

/// Turns a message into a frame, with lengths and checksums. False, with the packet unchanged, if
/// the message is too long for one datagram.
bool encapsulate(Pkt& message, const UdpFrame<IpAddr>& frame);
bool encapsulate(Pkt& message, const UdpFrame<Ip6Addr>& frame);

}  // namespace Pelko
