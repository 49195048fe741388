#include "platform/dhcp/PacketParser.h"

#include <fmt/format.h>

#include "platform/dhcp/InfoOpt.h"

namespace DhcpLib {

bool PacketParser::doParse(const Pelko::Pkt& frame, const Pelko::IntfId& port) {
  link = parseLinkLayer(frame.data(), config_, port, throughStack_).value_or(LinkLayer{});
  if (link.ethType != Pelko::kEthTypeIp) return false;

  const auto* ip = frame.at<Pelko::IpHdr>(ipOffset());
  if (!ip || ip->version() != 4 || ip->headerBytes() < sizeof *ip) return false;
  if (ip->protocol != Pelko::kIpProtoUdp || ip->isFragment()) return false;
  if (ipOffset() + ip->totalLen > frame.bytes()) return false;
  ipHeaderBytes = ip->headerBytes();

  const auto* udp = frame.at<Pelko::UdpHdr>(udpOffset());
  if (!udp || udp->len < sizeof *udp || ipHeaderBytes + udp->len != ip->totalLen) return false;
  dhcpLen = udp->len - sizeof *udp;
  if (udp->dstPort != kBootpServerPort && udp->dstPort != kBootpClientPort) return true;
  return readMessage(frame.data().subspan(dhcpOffset(), dhcpLen));
}

bool PacketParser::readMessage(Fenna::ByteView message) {
  const auto* hdr = Pelko::viewAt<DhcpHdr>(message);
  if (!hdr) return false;
  op = hdr->op;
  chaddr = hdr->clientMac();
  isDhcp = hasMagicCookie(message);

  const OptionsLayout layout = readOptions(message).layout;
  const auto info = parseInfoOpt(message, layout, 0);
  if (!info) return false;
  hasInfoOpt = layout.infoOpts > 0;
  circuitId = info->circuitId;
  remoteId = info->remoteId;
  return true;
}

HostDhcpInfo PacketParser::hostDhcpInfo(const Pelko::Pkt& frame) const {
  const auto option = [&](DhcpOption code) {
    return findOption(frame.data().subspan(dhcpOffset()), code).value_or(Fenna::ByteView());
  };
  const Fenna::ByteView requested = option(DhcpOption::paramRequestList);
  return {.macAddr = link.srcMac,
          .hostname = Fenna::String(Fenna::textOf(option(DhcpOption::hostName))),
          .parameterRequestList = fmt::format("{}", fmt::join(requested, ",")),
          .vendorClassId = Fenna::String(Fenna::textOf(option(DhcpOption::vendorClassId)))};
}

}  // namespace DhcpLib
