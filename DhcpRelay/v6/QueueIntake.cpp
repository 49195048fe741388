// The frames that snooping and VXLAN hand to the relay. No kernel has checked their headers.
#include "DhcpRelay/v6/DhcpRelaySmv6.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// What a frame is counted as before its message has been read.
constexpr auto kAnyRequest = DhcpLib::Dhcp6MsgType::solicit;

}  // namespace

void DhcpRelaySmv6::handleSnoopingToRelayPacket() {
  while (const DhcpPacketInfo record = in_.dhcp6PacketQueues->snoopingToRelayQueueDeq()) {
    TRACE(3, "Packet was enqueued to SnoopingToRelay queue");
    TRACE(3, " received a packet from Dhcp Snooping for IntfId {}", record.intfId);
    pkt6Received(*in_.counterStatus, kAnyRequest, record.intfId);
    if (!doProcessPacketFromQueue(record))
      pkt6Dropped(*in_.counterStatus, kAnyRequest, record.intfId);
  }
}

/// The VXLAN side has counted these as received.
void DhcpRelaySmv6::handleVxlanToRelayPacket() {
  while (const DhcpPacketInfo record = in_.dhcp6PacketQueues->vxlanToRelayQueueDeq()) {
    TRACE(3, "Packet was enqueued to vxlanToRelay queue");
    TRACE(3, " received a packet from Vxlan for IntfId {}", record.intfId);
    if (!doProcessPacketFromQueue(record))
      pkt6Dropped(*in_.counterStatus, kAnyRequest, record.intfId);
  }
}

bool DhcpRelaySmv6::doProcessPacketFromQueue(const DhcpPacketInfo& record) {
  const Pelko::IntfId& intf = record.intfId;
  Pelko::Pkt& frame = *record.packet;
  REFUSE_IF(!in_.ip6Status->intfHas(intf), 1, "Packet on interface not present {}", intf);
  const L3::VrfName vrf = vrfNameFromIntfId(intf);

  // A frame that does not parse is turned away below, with its reason.
  DhcpLib::Dhcp6PacketParser parser;
  parser.doParseDhcp6(frame, {});
  if (const auto vrfSm = dhcpVrfSmv6_.get(vrf); vrfSm && vrfSm->clientLinkLayerSm()) {
    if (record.fromVxlan && !parser.isRequest) {
      TRACE(3, "Packet received on {} is a relay reply Message, not updating Dhcp6DuidMacBinding",
            intf);
    } else {
      vrfSm->clientLinkLayerSm()->updateDhcp6DuidMacBinding(parser, intf);
    }
  }

  const auto* ip = frame.at<Pelko::Ip6Hdr>(parser.ip6Offset());
  const auto* udp = frame.at<Pelko::UdpHdr>(parser.udpOffset());
  REFUSE_IF(!udp, 3, "   Received truncated packet on {}", intf);
  REFUSE_IF(ip->nextHeader != Pelko::kIpProtoUdp, 3,
            "   Received non-UDP packet from Snooping, protocol: {}", ip->nextHeader);
  REFUSE_IF(udp->dstPort != DhcpLib::kDhcp6ServerPort, 3,
            "   Received non-DHCP packet from Snooping, dest port: {}", udp->dstPort);
  frame.delSharedHeadData(parser.dhcpOffset());
  REFUSE_IF(record.rcvdDhcpLen == 0 || record.rcvdDhcpLen > frame.bytes(), 3,
            "   Received packet on {} that claims {} bytes of {}", intf, record.rcvdDhcpLen,
            frame.bytes());

  // Whatever follows the message ends up among the relay's own options. That is meant for
  // snooping's Remote-Id, and must not be open to a client.
  if (!record.fromSnooping) frame.truncate(record.rcvdDhcpLen);
  handleMessage(record, vrf);
  return true;
}

}  // namespace Ip::Helper::DhcpRelay
