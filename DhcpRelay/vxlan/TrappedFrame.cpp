#include "DhcpRelay/vxlan/TrappedFrame.h"

#include <fmt/format.h>

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/dhcp/Dhcp6Message.h"
#include "platform/dhcp/DhcpHdr.h"

namespace DhcpRelayCommon {
namespace {

using namespace Pelko;

constexpr int kMaxTags = 2;
constexpr U16 kReservedVlan = 4095;
constexpr std::size_t kMinDhcpBytes = 34;  // Up to the end of the client's MAC address.
constexpr std::size_t kMinDhcp6Bytes = 16;
constexpr std::size_t kDumpLineBytes = 16;

/// All the headers from the outer IP header on, were both IP headers of one family.
template <class IpHeader>
constexpr std::size_t kTunnelBytes = 2 * (sizeof(IpHeader) + sizeof(UdpHdr)) + sizeof(VxlanHdr) +
                                     sizeof(EthHdr);

bool refuse(const char* reason) {
  TRACE(4, "{}", reason);
  return false;
}

bool tooShort() { return refuse(" length shorter than expected"); }

/// Each step takes one layer off the front of what is left, or refuses the frame.
class Parser {
 public:
  explicit Parser(Fenna::ByteView frame) : frame_(frame) {}

  std::optional<TrappedFrame> parse(Port udpPort) {
    if (outerEthernet() && outerIp() && tunnel(udpPort) && innerEthernet() && innerIp() &&
        innerUdp()) {
      return result_;
    }
    return std::nullopt;
  }

 private:
  bool outerEthernet() {
    const auto* eth = take<EthHdr>();
    if (!eth) return tooShort();
    if (eth->ethType != kEthTypeVxlanTrap) return refuse(" not a KORVANE_VXLAN_DHCP pkt");
    const auto* marker = take<Dot1QHdr>();
    if (!marker) return tooShort();
    result_.arrivalIfIndex = marker->tci;
    const auto* firstTag = marker->ethType == kEthTypeDot1Q ? peek<Dot1QHdr>() : nullptr;
    if (firstTag && firstTag->vlan() == kReservedVlan) return refuse(" pkt vlan is reserved");
    if (!skipTags(marker->ethType)) return tooShort();
    if (!firstTag || firstTag->vlan() == 0) TRACE(4, " pkt vlan is 0");
    return true;
  }

  bool outerIp() {
    if (left() < (ethType_ == kEthTypeIp6 ? kTunnelBytes<Ip6Hdr> : kTunnelBytes<IpHdr>)) {
      return tooShort();
    }
    if (ethType_ == kEthTypeIp) return outerIp4(*peek<IpHdr>());
    if (ethType_ == kEthTypeIp6) return outerIp6(*take<Ip6Hdr>());
    return refuse(" not an IP  or IP6 pkt");
  }

  bool outerIp4(const IpHdr& ip) {
    static_assert(kTunnelBytes<IpHdr> >= 15 * 4, "the longest header lies within the frame");
    TRACE(4, " Vxlan IPv4 encap pkt ");
    const auto header = frame_.subspan(offset_, ip.headerBytes());
    if (header.size() < sizeof ip || internetChecksum(header) != 0) {
      return refuse(" invalid IP checksum");
    }
    if (ip.protocol != kIpProtoUdp) return refuse(" not a outer udp pkt");
    offset_ += header.size();
    result_.outerSrc = ip.src;
    result_.outerDst = ip.dst;
    return true;
  }

  bool outerIp6(const Ip6Hdr& ip) {
    TRACE(4, " Vxlan IPv6 encap pkt ");
    if (ip.nextHeader != kIpProtoUdp) return refuse(" not a outer udp pkt");
    result_.outerSrc = ip.src;
    result_.outerDst = ip.dst;
    return true;
  }

  bool tunnel(Port udpPort) {
    const auto* udp = take<UdpHdr>();
    if (!udp) return tooShort();
    if (udp->dstPort != udpPort) return refuse(" outer udp port not vxlan port");
    const auto* vxlan = take<VxlanHdr>();
    if (!vxlan) return tooShort();
    if (!vxlan->flagsVniValid()) return refuse(" vni valid flag not set");
    result_.vxlan = *vxlan;
    return true;
  }

  bool innerEthernet() {
    const std::size_t start = offset_;
    const auto* eth = take<EthHdr>();
    if (!eth || !skipTags(eth->ethType)) return tooShort();
    if (ethType_ != kEthTypeIp && ethType_ != kEthTypeIp6) {
      TRACE(4, " inner ethType is not an IpV4/V6, type {}", ethType_);
      return false;
    }
    result_.innerSmac = eth->src;
    result_.isDhcp6 = ethType_ == kEthTypeIp6;
    result_.relayOffset = result_.isDhcp6 ? start : offset_;
    return true;
  }

  bool innerIp() {
    if (result_.isDhcp6) {
      const auto* ip = take<Ip6Hdr>();
      if (!ip) return tooShort();
      if (ip->nextHeader != kIpProtoUdp) return refuse(" not a inner udp pkt");
      result_.innerIp6SrcAddr = ip->src;
      result_.isBroadcast = ip->dst == DhcpLib::kAllDhcp6RelayAgentsAndServers;
    } else {
      const auto* ip = take<IpHdr>();
      if (!ip) return tooShort();
      if (ip->protocol != kIpProtoUdp) return refuse(" not a inner udp pkt");
      result_.isBroadcast = ip->dst.isBroadcast();
    }
    return true;
  }

  bool innerUdp() {
    const auto* udp = take<UdpHdr>();
    if (!udp) return tooShort();
    if (!(result_.isDhcp6 ? dhcp6(*udp) : dhcp4(*udp))) return false;
    if (udp->len < sizeof *udp || udp->len - sizeof *udp > left()) return tooShort();
    result_.opOrType = frame_[offset_];
    result_.dhcpOffset = offset_;
    result_.dhcpLen = udp->len - sizeof *udp;
    return true;
  }

  bool dhcp4(const UdpHdr& udp) {
    using namespace DhcpLib;
    if (!ports(udp, kBootpClientPort, kBootpServerPort)) {
      return refuse(" UDP port does not match dhcp v4");
    }
    // The relay would find another UDP header than the one checked here.
    if (viewAt<IpHdr>(frame_, result_.relayOffset)->headerBytes() != sizeof(IpHdr)) {
      return refuse(" inner IPv4 header length is not 20");
    }
    if (left() < kMinDhcpBytes) return tooShort();
    result_.broadcastFlag =
        *viewAt<Be16>(frame_, offset_ + offsetof(DhcpHdr, flags)) & DhcpHdr::kBroadcastFlag;
    return true;
  }

  bool dhcp6(const UdpHdr& udp) {
    if (!ports(udp, DhcpLib::kDhcp6ClientPort, DhcpLib::kDhcp6ServerPort)) {
      return refuse(" UDP port does not match dhcp v6");
    }
    return left() >= kMinDhcp6Bytes || tooShort();
  }

  bool ports(const UdpHdr& udp, Port client, Port server) {
    result_.fromClient = udp.srcPort == client;
    result_.toClient = udp.dstPort == client;
    return (result_.fromClient || udp.srcPort == server) &&
           (result_.toClient || udp.dstPort == server);
  }

  /// Leaves the type behind the tags in ethType_. False if the frame ends within them.
  bool skipTags(U16 firstType) {
    ethType_ = firstType;
    for (int tags = 0; tags < kMaxTags && ethType_ == kEthTypeDot1Q; ++tags) {
      const auto* tag = take<Dot1QHdr>();
      if (!tag) return false;
      ethType_ = tag->ethType;
    }
    return true;
  }

  template <class H>
  const H* peek() const {
    return viewAt<H>(frame_, offset_);
  }
  template <class H>
  const H* take() {
    const H* header = peek<H>();
    if (header) offset_ += sizeof(H);
    return header;
  }
  std::size_t left() const { return frame_.size() - offset_; }

  Fenna::ByteView frame_;
  std::size_t offset_ = 0;
  U16 ethType_ = 0;
  TrappedFrame result_{};
};

}  // namespace

std::optional<TrappedFrame> parseTrappedFrame(Fenna::ByteView frame, Port udpPort) {
  return Parser(frame).parse(udpPort);
}

void dumpPkt(Fenna::ByteView frame) {
  do {
    const auto line = frame.first(std::min(frame.size(), kDumpLineBytes));
    TRACE(4, "{} ", fmt::format("{:02x}", fmt::join(line, " ")));
    frame = frame.subspan(line.size());
  } while (!frame.empty());
}

}  // namespace DhcpRelayCommon
