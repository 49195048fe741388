/*
 * Computes Internet checksums and writes the lengths, checksums and headers that turn a message
 * into an Ethernet frame. Headers are pushed innermost first: UDP, then IP, then Ethernet, so each
 * checksum is taken while the packet's data starts at the header it covers. The update functions
 * redo lengths and checksums in place after the data has changed, while the VLAN functions shift
 * the front of the frame. Lengths are checked before anything is written, so a refusal leaves the
 * bytes as they were.
 */
#include "platform/net/Headers.h"

#include <bit>
#include <cstring>

namespace Pelko {
namespace {

constexpr std::size_t kMaxIpLength = 0xffff;
// Every datagram has identification 0, which only one that is never fragmented may (RFC 6864).
constexpr U16 kDontFragment = 0x4000;

/// The sum of the big-endian 16-bit words, not yet folded.
U64 sumOfWords(Fenna::ByteView bytes) {
  // Eight bytes at a time in the machine's order, the carries out of the sum counted apart and
  // added back in: 2^64 is 1 in the one's complement sum of 16-bit words, as 2^16 is. A sum of
  // words in the other order is the same sum with its two bytes swapped (RFC 1071).
  U64 native = 0;
  U64 carries = 0;
  const auto add = [&](const U8* eight) {
    U64 word = 0;
    std::memcpy(&word, eight, sizeof word);
    native += word;
    // An unsigned sum that wrapped is smaller than the word just added.
    carries += native < word ? 1 : 0;
  };
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    add(bytes.data() + i);
    add(bytes.data() + i + 8);
    add(bytes.data() + i + 16);
    add(bytes.data() + i + 24);
  }
  for (; i + 8 <= bytes.size(); i += 8) add(bytes.data() + i);
  // 2^32 is also 1 in this sum, so the upper half is added to the lower: 0x0000000200000003 gives
  // 5.
  native = (native & 0xffffffff) + (native >> 32) + carries;
  while (native > 0xffff) native = (native & 0xffff) + (native >> 16);
  // The swap needs a sum already folded to 16 bits. The tail below can be added as it is because i
  // is a multiple of 8, so words still start at even offsets.
  U64 sum = std::endian::native == std::endian::big ? native : (native & 0xff) << 8 | native >> 8;
  for (; i + 4 <= bytes.size(); i += 4) {
    sum += U32(bytes[i]) << 24 | U32(bytes[i + 1]) << 16 | U32(bytes[i + 2]) << 8 | bytes[i + 3];
  }
  // An odd last byte counts as the high half of a word whose low half is zero.
  for (; i < bytes.size(); ++i) sum += i % 2 == 0 ? U32(bytes[i]) << 8 : bytes[i];
  return sum;
}

/// Returns the length of the datagram.
template <class Addr>
U16 pushUdpHeader(Pkt& message, const UdpFrame<Addr>& frame) {
  // Taken before the push, while bytes() still counts the message alone.
  const auto length = U16(message.bytes() + sizeof(UdpHdr));
  message.pushHeader<UdpHdr>() = {
      .srcPort = frame.srcPort, .dstPort = frame.dstPort, .len = length};
  setUdpChecksum(frame.src, frame.dst, message.data());
  return length;
}

}  // namespace

U16 internetChecksum(Fenna::ByteView bytes, U64 initialSum) {
  U64 sum = initialSum + sumOfWords(bytes);
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
  return U16(~sum);
}

void setIpChecksum(std::span<U8> header) {
  if (auto* ip = viewAt<IpHdr>(header)) {
    // The field is among the bytes summed, so an old value would spoil the result.
    ip->checksum = 0;
    ip->checksum = internetChecksum(header);
  }
}

U16 udpChecksum(const IpGenAddr& src, const IpGenAddr& dst, Fenna::ByteView datagram) {
  // The pseudo-header is never built: its addresses, protocol and length are added as numbers,
  // which works because the order of the words does not matter.
  return internetChecksum(
      datagram, sumOfWords(src.bytes()) + sumOfWords(dst.bytes()) + kIpProtoUdp + datagram.size());
}

void setUdpChecksum(const IpGenAddr& src, const IpGenAddr& dst, std::span<U8> datagram) {
  if (auto* udp = viewAt<UdpHdr>(datagram)) {
    udp->checksum = 0;
    const U16 checksum = udpChecksum(src, dst, datagram);
    udp->checksum = checksum == 0 ? U16{0xffff} : checksum;
  }
}

bool updateIpUdpHeader(std::span<U8> packet) {
  if (packet.size() > kMaxIpLength) return false;
  // The caller must pass a packet that holds the whole IPv4 header, options included, and a UDP
  // header behind it.
  auto& ip = *viewAt<IpHdr>(packet);
  const auto datagram = packet.subspan(ip.headerBytes());
  ip.totalLen = U16(packet.size());
  setIpChecksum(packet.first(ip.headerBytes()));
  // Set before the UDP checksum, which covers this field.
  viewAt<UdpHdr>(datagram)->len = U16(datagram.size());
  setUdpChecksum(ip.src, ip.dst, datagram);
  return true;
}

bool updateIp6UdpHeader(std::span<U8> packet) {
  auto& ip = *viewAt<Ip6Hdr>(packet);
  const auto datagram = packet.subspan(sizeof ip);
  // The IPv6 payload length leaves out the fixed header, so the limit applies to the datagram
  // alone. UDP must follow that header directly.
  if (datagram.size() > kMaxIpLength) return false;
  ip.payloadLen = viewAt<UdpHdr>(datagram)->len = U16(datagram.size());
  setUdpChecksum(ip.src, ip.dst, datagram);
  return true;
}

void insertVlanTag(Pkt& frame, U16 tci, U16 tagType) {
  const EthHdr untagged = *frame.at<EthHdr>();
  // The old type, at byte 12, now stands at byte 16, where the tag's own type belongs. So only the
  // 14 bytes in front and the tci need writing.
  frame.newSharedHeadData(sizeof(Dot1QHdr));
  *frame.at<EthHdr>() = {.dst = untagged.dst, .src = untagged.src, .ethType = tagType};
  frame.at<Dot1QHdr>(sizeof(EthHdr))->tci = tci;
}

void fixupPktVlanTag(Pkt& frame, std::optional<U16> vlan) {
  U16 priority = 0;
  EthHdr eth = *frame.at<EthHdr>();
  if (const auto* tag = frame.at<Dot1QHdr>(sizeof eth); tag && isVlanTagType(eth.ethType)) {
    // Keeps the top four bits: 0xa005 becomes 0xa000, and with VLAN 7 the new tag carries 0xa007.
    // The VLAN must stay below 4096 or it would change them.
    priority = U16(tag->tci - tag->vlan());
    eth.ethType = tag->ethType;
    frame.delSharedHeadData(sizeof *tag);
    *frame.at<EthHdr>() = eth;
  }
  if (vlan) insertVlanTag(frame, priority | *vlan);
}

bool encapsulate(Pkt& message, const UdpFrame<IpAddr>& frame) {
  // Leaves room for at most 65535 - 8 - 20 = 65507 bytes of message.
  if (message.bytes() + sizeof(UdpHdr) + sizeof(IpHdr) > kMaxIpLength) return false;
  const U16 udpLength = pushUdpHeader(message, frame);
  // 0x45 is version 4 with a header of five 32-bit words, 20 bytes, so without options.
  message.pushHeader<IpHdr>() = {.versionAndLength = 0x45,
                                 .tos = frame.tos,
                                 .totalLen = U16(udpLength + sizeof(IpHdr)),
                                 .fragment = kDontFragment,
                                 .ttl = frame.ttl,
                                 .protocol = kIpProtoUdp,
                                 .src = frame.src,
                                 .dst = frame.dst};
  setIpChecksum(message.data().first(sizeof(IpHdr)));
  message.pushHeader<EthHdr>() = {.dst = frame.dstMac, .src = frame.srcMac, .ethType = kEthTypeIp};
  return true;
}

bool encapsulate(Pkt& message, const UdpFrame<Ip6Addr>& frame) {
  if (message.bytes() + sizeof(UdpHdr) > kMaxIpLength) return false;
  const U16 udpLength = pushUdpHeader(message, frame);
  // The traffic class sits in bits 20 to 27, and the flow label below it stays 0.
  message.pushHeader<Ip6Hdr>() = {.versionClassAndFlow = 6U << 28 | U32(frame.tos) << 20,
                                  .payloadLen = udpLength,
                                  .nextHeader = kIpProtoUdp,
                                  .hopLimit = frame.ttl,
                                  .src = frame.src,
                                  .dst = frame.dst};
  message.pushHeader<EthHdr>() = {.dst = frame.dstMac, .src = frame.srcMac, .ethType = kEthTypeIp6};
  return true;
}

}  // namespace Pelko
