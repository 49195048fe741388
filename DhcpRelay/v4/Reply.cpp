// A server's reply on its way to the client: out of option 82, into a frame, and then through a
// VXLAN tunnel, through snooping, or straight onto the client's interface.
#include "DhcpRelay/v4/Forwarding.h"
#include "platform/services/Settings.h"

namespace Ip::Helper::DhcpRelay {
namespace {

constexpr U8 kReplyTtl = 64;

/// An option with another circuit id is that of snooping or of an access switch, which needs it
/// back to find the client's port: it loses only the sub-options that the relay added to it.
bool removeOwnInfoOpt(const DhcpRelaySm& sm, const Arrival& in, const DhcpLib::InfoOpt& info,
                      const IntfConfig& intfConfig) {
  Fenna::String spelt;
  const auto circuitId = circuitIdOf(sm.config(), intfConfig, spelt);
  REFUSE_IF(!circuitId, 1, " Invalid circuit ID format {}", intfConfig.circuitId());
  // Until now only option 54's value may have changed, which moves no option.
  DhcpLib::OptionsLayout layout = in.options.layout;
  if (info.circuitId == *circuitId) {
    return DhcpLib::preparePacket(*in.pkt, BootpOption::bootReply, {}, layout);
  }
  // Without ours, the relay added nothing to the option.
  return !sm.infoOptOn() || DhcpLib::removeRelaysOwnSubOptions(*in.pkt, layout);
}

Pelko::EthAddr sourceMac(const DhcpRelaySm& sm, const ReplyDestination& dest) {
  return virtualRouterMacOf(dest.intf, *sm.in().ipStatus, *sm.in().fhrpVrMacStatus)
      .value_or(dest.mac);
}

bool buildReplyPkt(const DhcpRelaySm& sm, Pelko::Pkt& pkt, const ReplyDestination& dest) {
  TRACE(5, " for {}", dest.intf);
  auto& hdr = *pkt.at<DhcpLib::DhcpHdr>();
  ++hdr.hops;
  const Pelko::UdpFrame<Pelko::IpAddr> frame{
      .srcMac = sourceMac(sm, dest),
      .dstMac = hdr.broadcast() ? Pelko::EthAddr::broadcast() : hdr.clientMac(),
      .src = hdr.giaddr,
      .dst = hdr.broadcast() || hdr.yiaddr.isZero() ? Pelko::IpAddr::broadcast() : hdr.yiaddr,
      .srcPort = DhcpLib::kBootpServerPort,
      .dstPort = DhcpLib::kBootpClientPort,
      .ttl = kReplyTtl,
      .tos = sm.tos(),
  };
  return Pelko::encapsulate(pkt, frame);
}

/// `info` is null for plain BOOTP, which snooping never sees.
void deliver(const DhcpRelaySm& sm, const Fenna::Ptr<Pelko::Pkt>& frame,
             const ReplyDestination& dest, const DhcpLib::InfoOpt* info,
             const Pelko::EthAddr& client) {
  DhcpPacketQueues& queues = *sm.in().dhcpPacketQueues;
  const auto vlan = info ? Bridging::VlanId::ofIntf(dest.intf) : std::nullopt;
  if (vlan && sm.in().dhcpRelayStatus->tunnelReply() && !info->tunnelEndpoint.isZero()) {
    TRACE(3, " replying packet throgh vxlan interface for client {} for interface {}", client,
          dest.intf);
    return queues.relayToVxlanQueueEnq(
        {.packet = frame, .intfId = dest.intf, .srcVtepIp = info->tunnelEndpoint});
  }
  TRACE(5, " packet is {}", frame->data());
  if (vlan && sm.in().dhcpSnoopingStatus->vlanStatusHas(*vlan)) {
    TRACE(3, " sending DHCP reply packet to Dhcp Snooping for interface {}", dest.intf);
    return queues.relayToSnoopingQueueEnq({.packet = frame, .intfId = dest.intf});
  }
  TRACE(3, " sending DHCP reply packet through interface {}", dest.intf);
  dest.vrfSm->rawTxPam().txPktIs(*frame, dest.ifIndex, kClientReplyTag);
}

}  // namespace

bool handleReply(const DhcpRelaySm& sm, const Arrival& in) {
  TRACE(5, " on Vrf {}", in.vrf);
  std::optional<DhcpLib::InfoOpt> parsed;
  if (in.options.type != DhcpLib::DhcpMsgType::bootp) {
    parsed = DhcpLib::parseInfoOpt(in.pkt->data(), in.options.layout,
                                   AgentBase::settings().enterpriseNumber);
    REFUSE_IF(!parsed, 1, "Could not parse Dhcp packet for Option-82 information");
    // Without ours, the option is the client's own, and the server only echoes it: it must not
    // choose where the reply goes.
    if (!sm.infoOptOn()) parsed = DhcpLib::InfoOpt{};
  }
  const DhcpLib::InfoOpt* info = parsed ? &*parsed : nullptr;
  const auto dest = getDestIntfAndVrfForReplyPacket(sm, in, info);
  if (!dest) return false;
  TRACE(5, " on  {}, from {} to {}", dest->intf, in.vrf, dest->vrf);

  const Pelko::EthAddr client = in.hdr().clientMac();
  if (info) {
    if (!removeOwnInfoOpt(sm, in, *info, *dest->intfConfig)) return false;
    auto* smartRelaySm = sm.smartRelaySm(dest->intf);
    if (smartRelaySm && smartRelaySm->dsrClientStateDel(client)) {
      TRACE(3, " deleting client state for {} on {}", client, dest->intf);
    }
  }
  REFUSE_IF(!buildReplyPkt(sm, *in.pkt, *dest), 1,
            "Could not build reply packet for client: {} for intf: {}", client, dest->intf);
  // Counted first: a send that the kernel refuses, or that snooping cannot make, takes it back.
  pktForwarded(sm.counters(), BootpOption::bootReply, dest->intf);
  deliver(sm, in.pkt, *dest, info, client);
  return true;
}

}  // namespace Ip::Helper::DhcpRelay
