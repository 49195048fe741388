#include "platform/dhcp/Dhcp6PacketParser.h"

namespace DhcpLib {
namespace {

/// The MAC address within a modified EUI-64 interface identifier (RFC 4291, appendix A).
std::optional<Pelko::EthAddr> macWithin(const Pelko::Ip6Addr& address) {
  const auto& b = address.bytes;
  if (b[11] != 0xff || b[12] != 0xfe) return std::nullopt;
  return Pelko::EthAddr{{{U8(b[8] ^ 0x02), b[9], b[10], b[13], b[14], b[15]}}};
}

}  // namespace

bool Dhcp6PacketParser::doParseDhcp6(const Pelko::Pkt& frame, const Pelko::IntfId& port) {
  link = parseLinkLayer(frame.data(), config_, port, throughStack_).value_or(LinkLayer{});
  if (link.ethType != Pelko::kEthTypeIp6) return false;

  const auto* ip = frame.at<Pelko::Ip6Hdr>(ip6Offset());
  const auto* udp = frame.at<Pelko::UdpHdr>(udpOffset());
  if (!udp || ip->version() != 6 || ip->nextHeader != Pelko::kIpProtoUdp) return false;
  if (udp->len != ip->payloadLen || udp->len < sizeof(Pelko::UdpHdr)) return false;
  if (udpOffset() + udp->len > frame.bytes()) return false;
  srcIp6Addr = ip->src;
  dstIp6Addr = ip->dst;
  dhcpLen = udp->len - sizeof(Pelko::UdpHdr);
  if (udp->dstPort != kDhcp6ServerPort && udp->dstPort != kDhcp6ClientPort) return true;

  const auto message = Dhcp6Message::parse(frame.data().first(endOffset()), dhcpOffset());
  if (!message || !message->wellFormed()) return false;
  readMessage(*message);
  return true;
}

void Dhcp6PacketParser::readMessage(const Dhcp6Message& message) {
  isDhcp6 = true;
  msgType = message.msgType();
  isRequest = isDhcp6Request(msgType);

  if (!message.isRelayMessage()) clientKey = Ip::Helper::DhcpRelay::getDuidMacBindingKey(message);
  const Dhcp6Duid& duid = clientKey.duid;
  if (duid.hardwareType == kHardwareTypeEthernet &&
      macWithin(dstIp6Addr).value_or(duid.llAddr) == duid.llAddr) {
    clientLlAddr = duid.llAddr;
  }

  // The last one, because the relay puts snooping's own behind whatever the server has sent.
  for (const Dhcp6Option& option : message.options()) {
    if (option.optType() != Dhcp6OptType::remoteId) continue;
    remoteId = Dhcp6RemoteId::parse(option.data());
    remoteIdOffset = option.offset();
    remoteIdBytes = option.bytes().size();
  }
}

}  // namespace DhcpLib
