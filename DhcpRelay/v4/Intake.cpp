// The checks that every DHCPv4 packet passes, whether it comes from a socket or from a queue.
#include "DhcpRelay/v4/Forwarding.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::DhcpHdr;

// The most that a packet may have on arrival: the field has no room for more than one further hop.
constexpr U8 kMaxHops = 254;

bool isAcceptable(const DhcpRelaySm& sm, const Arrival& in) {
  REFUSE_IF(!sm.dhcpVrfSm(in.vrf), 1,
            " DHCP VRF SM does not exist/not initialized for VRF {}. Dropping packet.", in.vrf);
  REFUSE_IF(!in.intf.empty() && sm.intfLookupTbl().getIntfName(in.vrf, in.srcIp) == in.intf, 1,
            " dropping packet received from the interface that sent it. Packet IP SA={} "
            "interface={}",
            in.srcIp, in.intf);
  REFUSE_IF(in.pkt->bytes() < sizeof(DhcpHdr), 1,
            " undersized BOOTP packet ( size={} ). Dropping packet.", in.pkt->bytes());
  REFUSE_IF(in.hdr().hops > kMaxHops, 1, " hops greater than.{}. Dropping packet.", kMaxHops);
  return true;
}

void traceReceipt(const Arrival& in) {
  TRACE(3, "received a {} ( Server at {} ) message on {} to {} from {}",
        DhcpLib::msgTypeName(in.options.type), in.options.serverId, in.intf, in.destIp, in.srcIp);
}

/// Whether `address` is the broadcast address of a subnet of the interface.
bool isSubnetBroadcast(const DhcpRelaySm& sm, const Pelko::IntfId& intf, Pelko::IpAddr address) {
  const auto status = sm.in().ipStatus->ipIntfStatus(intf);
  if (!status) return false;
  const U32 value = U32(address.wordAt(0) >> 32);
  const auto isBroadcastOf = [&](const Pelko::IpAddrWithMask& subnet) {
    // Subnets of /31 and /32 have no broadcast address.
    const U32 hostBits = subnet.len < 31 ? ~U32(0) >> subnet.len : 0;
    return hostBits != 0 && (value & hostBits) == hostBits &&
           address.masked(subnet.len) == subnet.address.masked(subnet.len);
  };
  if (isBroadcastOf(status->activeAddrWithMask())) return true;
  for (const Pelko::IpAddrWithMask& secondary : status->activeSecondaryWithMask().keys()) {
    if (isBroadcastOf(secondary)) return true;
  }
  return false;
}

/// A request that another relay agent has relayed goes on to where that agent sent it, if that is
/// one host: a broadcast or a multicast group would put it, with whatever it claims, into a subnet
/// of ours.
bool passOn(const DhcpRelaySm& sm, const Arrival& in) {
  // Sent to ourselves, it would come back until its hops run out.
  const OwnAddresses& own = *sm.in().ownAddresses;
  REFUSE_IF(own.has(in.vrf, in.destIp) || own.has(in.vrf, in.srcIp), 1,
            " dropping previously relayed packet that would loop, to {} from {}", in.destIp,
            in.srcIp);
  REFUSE_IF(in.destIp.isMulticast(), 1,
            " dropping previously relayed packet to multicast group {} from {} on {}", in.destIp,
            in.srcIp, in.intf);
  const DhcpVrfSm& vrfSm = *sm.dhcpVrfSm(in.vrf);
  const Pelko::IntfId egress = vrfSm.getEgressIntf(in.destIp, {}, Pelko::WayTable::Named::byPacket);
  REFUSE_IF(in.destIp.isBroadcast() || isSubnetBroadcast(sm, egress, in.destIp), 1,
            " dropping previously relayed packet to broadcast address {} from {} on {}", in.destIp,
            in.srcIp, in.intf);
  ++in.hdr().hops;
  pktForwarded(sm.counters(), BootpOption::bootRequest, egress);
  vrfSm.udpPam().txPktIs(
      *in.pkt, {.dst = in.destIp, .port = DhcpLib::kBootpServerPort, .tag = kServerRequestTag});
  TRACE(3, " forward previously relayed packet to {}", in.destIp);
  return true;
}

bool takeRequest(const DhcpRelaySm& sm, const Arrival& in) {
  const DhcpHdr& hdr = in.hdr();
  const bool relayed = !hdr.giaddr.isZero();
  // An address of ours is no other agent's, whether its interface relays or not.
  if (relayed && !sm.in().ownAddresses->has(in.vrf, hdr.giaddr)) return passOn(sm, in);
  if (hdr.flags & ~DhcpHdr::kBroadcastFlag) {
    TRACE(3, " Ignore MBZ (must be zero) bits in flags field not zero");
  }
  REFUSE_IF(relayed, 1, " dropping request packet already handled ( giaddr={} )", hdr.giaddr);
  traceReceipt(in);
  handleRequest(sm, in);
  return true;
}

bool takeReply(const DhcpRelaySm& sm, const Arrival& in) {
  REFUSE_IF(in.hdr().giaddr.isZero(), 1, " giaddr is zero on reply packet. Dropping packet.");
  traceReceipt(in);
  return handleReply(sm, in);
}

/// Strips the IP and UDP headers. Neither checksums nor lengths are checked here.
std::optional<Arrival> unwrap(const DhcpPacketInfo& info) {
  const char* source = info.fromVxlan ? "Vxlan" : info.fromSnooping ? "Snooping" : "";
  const auto* ip = info.packet ? info.packet->at<Pelko::IpHdr>() : nullptr;
  REFUSE_IF(!ip || ip->headerBytes() < sizeof *ip, 1, "Received truncated packet from {}", source);
  REFUSE_IF(ip->protocol != Pelko::kIpProtoUdp, 1, "Received non-UDP packet from {}, protocol: {}",
            source, ip->protocol);
  const auto* udp = info.packet->at<Pelko::UdpHdr>(ip->headerBytes());
  REFUSE_IF(!udp, 1, "Received truncated packet from {}", source);
  REFUSE_IF(udp->dstPort != DhcpLib::kBootpServerPort && udp->dstPort != DhcpLib::kBootpClientPort,
            1, "Received non-DHCP packet from {}, dest port: {}", source, udp->dstPort);
  Arrival arrival{.pkt = info.packet,
                  .srcIp = ip->src,
                  .destIp = ip->dst,
                  .intf = info.intfId,
                  .srcVtepIp = info.srcVtepIp};
  info.packet->delSharedHeadData(ip->headerBytes() + sizeof *udp);
  arrival.options = DhcpLib::readOptions(info.packet->data());
  return arrival;
}

}  // namespace

void doProcessPacket(const DhcpRelaySm& sm, const Arrival& in) {
  TRACE(5, " for srcIp: {}, destIp: {}, intfName: {}", in.srcIp, in.destIp, in.intf);
  const BootpOption op = opOf(*in.pkt);
  const auto drop = [&] { pktDropped(sm.counters(), op, in.intf); };
  if (!isAcceptable(sm, in)) return drop();
  if (op == BootpOption::bootRequest) {
    if (!takeRequest(sm, in)) drop();
  } else if (op == BootpOption::bootReply) {
    if (!takeReply(sm, in)) drop();
  } else {
    TRACE(1, " unknown bootp op. Dropping packet.");
  }
}

void doProcessPacketFromQueue(const DhcpRelaySm& sm, const DhcpPacketInfo& info) {
  TRACE_ENTRY(" for {}", info.intfId);
  auto arrival = unwrap(info);
  if (!arrival) return;
  const BootpOption op = opOf(*arrival->pkt);
  // The VXLAN relay has counted what it took from the tunnel.
  if (!info.fromVxlan) pktReceived(sm.counters(), op, info.intfId);
  const auto status = sm.in().ipStatus->ipIntfStatus(info.intfId);
  if (!status) {
    TRACE(1, "Packet on interface not present {}", info.intfId);
    return pktDropped(sm.counters(), op, info.intfId);
  }
  arrival->vrf = status->vrf();
  doProcessPacket(sm, *arrival);
}

}  // namespace Ip::Helper::DhcpRelay
