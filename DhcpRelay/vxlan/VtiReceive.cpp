// From a trapped frame to the relay's queue. A frame counts in the relay's counters, under the
// tunnel interface, from the moment that it is known to be DHCP.
//
// Nothing inside a tunnel is authenticated, so what speaks for a tunnel is decided by where it
// comes from: not from the switch's own clients, on an interface that relays or in a VLAN that is
// snooped, in either mode, who could otherwise pick any VLAN by its VNI and pass as a server, and,
// where the reply is to go back through the tunnel, from an endpoint that is reached by the way
// that the packet came in, so that a forged source cannot make the switch send replies to a third
// party.
#include <fmt/format.h>

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "DhcpRelay/vxlan/DhcpRelayVtiStatusSm.h"

namespace DhcpRelayCommon {
namespace {

using namespace Ip::Helper::DhcpRelay;
using DhcpLib::BootpOption;
using DhcpLib::Dhcp6MsgType;
using Sm = DhcpRelayVtiStatusSm;

/// A remote endpoint copies each broadcast to every endpoint of the VNI. Only the copy of a request
/// that goes to the virtual endpoint is relayed, so that the servers get it once.
const char* headEndReplicationRefusal(const TrappedFrame& frame, const Vxlan::VtiStatus& tunnel) {
  const bool fromServerToClient = !frame.fromClient && frame.toClient;
  const bool fromServerToClientDrop =
      fromServerToClient && (frame.isDhcp6 || frame.isBroadcast || frame.broadcastFlag);
  const bool isOuterDipVarpVtep =
      frame.outerDst == tunnel.vArpVtepAddr() || frame.outerDst == tunnel.vArpVtepAddr6();
  TRACE(4,
        "Forwarding Decision fromServerToClient: {} fromServerToClientDrop: {} "
        "isOuterDipVarpVtep: {}",
        fromServerToClient, fromServerToClientDrop, isOuterDipVarpVtep);
  if (fromServerToClientDrop) {
    return "vxlan head end replicated DHCP packet from server to client bcast pkt";
  }
  if (frame.fromClient && frame.isBroadcast && !isOuterDipVarpVtep) {
    return "vxlan head end replicated DHCP packet from client";
  }
  return nullptr;
}

}  // namespace

void Sm::handleVxlanDhcpRxPamReadable() {
  const auto pkt = vxlanDhcpRxPam_->rxPkt();
  if (!pkt) return;
  TRACE(4, " packet received from vxlan {}", pkt->data());
  owner_.vxlanPktReceivedInc();
  if (!handleVxlanEncapDhcpPkt(pkt)) owner_.vxlanPktDroppedInc();
}

bool Sm::handleVxlanEncapDhcpPkt(const Fenna::Ptr<Pelko::Pkt>& pkt) {
  const auto frame = parseTrappedFrame(pkt->data(), vtiStatus_->udpPort());
  if (!frame) {
    dumpPkt(pkt->data());
    return false;
  }
  // Every tunnel interface sees every trapped frame; another's endpoint may share the port.
  if (!vtiStatus_->endsAt(frame->outerDst)) {
    TRACE(4, " outer destination {} is no endpoint of {}", frame->outerDst, vtiStatus_->intfId());
    dumpPkt(pkt->data());
    return false;
  }
  countReceived(*frame);

  const Vxlan::VniExt vni = owner_.use32BitVni() ? frame->vxlan.vni32() : frame->vxlan.vni24();
  const auto vlan = vniVlanMap_.vlan(vni);
  if (!vlan) {
    TRACE(4, " vlan mapped from vni not present vni: {}", vni);
    dumpPkt(pkt->data());
    countDropped(*frame);
    return false;
  }
  TRACE(4, " Vni received: {} mapped to vlan: {}", vni, vlan->value());

  if (const std::string refusal = forwardingRefusal(*frame); !refusal.empty()) {
    TRACE(4, " Not forwarding {}", refusal);
    countDropped(*frame);
    return false;
  }
  handOver(pkt, *frame, *vlan);
  return true;
}

void Sm::countReceived(const TrappedFrame& frame) {
  TRACE(4, " Dhcp Pkt {} {}", frame.isDhcp6 ? "v6" : "v4", frame.opOrType);
  if (frame.isDhcp6) {
    pkt6Received(*in_.counterStatus, Dhcp6MsgType(frame.opOrType), vtiStatus_->intfId());
  } else {
    pktReceived(*in_.counterStatus, BootpOption(frame.opOrType), vtiStatus_->intfId());
  }
}

void Sm::countDropped(const TrappedFrame& frame) {
  if (frame.isDhcp6) {
    pkt6Dropped(*in_.counterStatus, Dhcp6MsgType(frame.opOrType), vtiStatus_->intfId());
  } else {
    pktDropped(*in_.counterStatus, BootpOption(frame.opOrType), vtiStatus_->intfId());
  }
}

bool Sm::wantsTunnelReply(const TrappedFrame& frame) const {
  return encapReplies_ && in_.dhcpRelayStatus->tunnelReply() && frame.fromClient && !frame.toClient;
}

std::string Sm::forwardingRefusal(const TrappedFrame& frame) const {
  const Pelko::IntfId arrival = arrivalIntf(frame);
  if (std::string refusal = arrivalRefusal(arrival); !refusal.empty()) return refusal;
  if (in_.dhcpRelayStatus->tunnelReqDisable()) {
    const char* refusal = headEndReplicationRefusal(frame, *vtiStatus_);
    return refusal ? refusal : "";
  }
  if (!wantsTunnelReply(frame)) return {};
  if (frame.outerSrc.isV6()) return "packet with outer IPv6, not supported with tunnelReply";
  // The question of the reply's send, whose far end is one that a packet names.
  const auto back = egressIntfs(replyQuestion(frame.outerSrc), owner_.ways(),
                                *in_.intfStatusManager, Pelko::WayTable::Named::byPacket);
  if (std::ranges::find(back, arrival) != back.end()) return {};
  return fmt::format("packet from {} on {}, which is routed back through {}", frame.outerSrc,
                     arrival,
                     back.empty() ? "no interface" : fmt::format("{}", fmt::join(back, ", ")));
}

Pelko::IntfId Sm::arrivalIntf(const TrappedFrame& frame) const {
  const Pelko::IntfId* intf = in_.intfStatusManager->intfOfIndex(frame.arrivalIfIndex);
  return intf ? *intf : Pelko::IntfId();
}

std::string Sm::arrivalRefusal(const Pelko::IntfId& arrival) const {
  if (arrival.empty()) return "packet from an unknown interface";
  if (in_.intfCollectionv4->activeInterfaceHas(arrival) ||
      in_.intfCollectionv6->activeInterfaceHas(arrival)) {
    return fmt::format("packet that arrived on client interface {}", arrival);
  }
  const auto vlan = Bridging::VlanId::ofIntf(arrival);
  if (vlan && (in_.dhcpSnoopingStatus->vlanStatusHas(*vlan) ||
               in_.dhcp6SnoopingStatus->vlanStatusHas(*vlan))) {
    return fmt::format("packet that arrived on {}, whose VLAN is snooped", arrival);
  }
  const auto mapsVlan = [&](const auto& entry) { return entry.second->vlanToVniMapHas(*vlan); };
  if (vlan && std::ranges::any_of(in_.vtiStatusDir->vtiStatus().items(), mapsVlan)) {
    return fmt::format("packet that arrived on {}, whose VLAN has a VNI", arrival);
  }
  return {};
}

void Sm::handOver(const Fenna::Ptr<Pelko::Pkt>& pkt, const TrappedFrame& frame,
                  Bridging::VlanId vlan) {
  // The relays append options, which must not end up behind a trailer.
  pkt->truncate(frame.dhcpOffset + frame.dhcpLen);
  pkt->delSharedHeadData(frame.relayOffset);
  TRACE(4, " vxlan header decapped packet forwarded from vxlan to relay agent {}", pkt->data());
  const auto& queues = frame.isDhcp6 ? in_.dhcp6PacketQueues : in_.dhcpPacketQueues;
  queues->vxlanToRelayQueueEnq({
      .packet = pkt,
      .intfId = vlan.intfId(),
      .fromVxlan = true,
      .rcvdDhcpLen = U32(frame.dhcpLen),
      .srcIp6Addr = frame.innerIp6SrcAddr,
      .srcVtepMac = frame.innerSmac,
      .srcVtepIp = wantsTunnelReply(frame) ? frame.outerSrc : Pelko::IpGenAddr(),
  });
}

}  // namespace DhcpRelayCommon
