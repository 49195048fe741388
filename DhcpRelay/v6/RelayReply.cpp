// From a Relay-Reply to the client, or to the next relay towards it. The Interface-Id says where
// that is; the message leaves by UDP, through snooping, or through the client's tunnel.
#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "DhcpRelay/v6/CcapCores.h"
#include "DhcpRelay/v6/DhcpRelaySmv6.h"
#include "platform/dhcp/Dhcp6Ia.h"

namespace Ip::Helper::DhcpRelay {

using namespace DhcpLib;

bool DhcpRelaySmv6::handleRelayReply(const DhcpPacketInfo& info, const Dhcp6Message& reply,
                                     const L3::VrfName& vrf) {
  Pelko::Pkt& pkt = *info.packet;
  TRACE(5, " packet is {}", pkt.data());
  const auto [relayMsg, interfaceId, remoteIdOption, vss] =
      reply.options().find(std::array{Dhcp6OptType::relayMsg, Dhcp6OptType::interfaceId,
                                      Dhcp6OptType::remoteId, Dhcp6OptType::vss});
  const auto inner = relayMsg ? relayMsg->asMessage() : std::nullopt;
  REFUSE_IF(!inner, 1,
            "   received 'relay-reply' doesn't contain 'relay-message' options. Dropping packet.");
  Destination to;
  if (!findDestination(info, interfaceId, vss.has_value(), vrf, to)) return false;

  // Snooping finds the client's port in the Remote-Id that it gave the request.
  const bool snooped = isSnooped(to.intfId);
  const auto remoteId = snooped ? remoteIdOption : std::nullopt;
  if (snooped && !remoteId) {
    TRACE(2,
          "   snooping enabled, but remoteId option isn't specified. Relay this packet instead.");
  }
  endAllSubnetsState(to.intfId, *inner);

  const Dhcp6RelayHdr header = *pkt.at<Dhcp6RelayHdr>();
  const bool toRelay = inner->msgType() == Dhcp6MsgType::relayRepl;
  REFUSE_IF(header.linkAddr.isZero() && !toRelay, 1,
            "   interface {} dstIntfname {} rcvdMsgType 13 hdrMsgType {} rcvdLinkAddr is "
            "Unspecified for pkt destined to client  Dropping Pkt.",
            info.intfId, to.intfId, inner->msgType());
  REFUSE_IF(remoteId && toRelay, 1,
            "    interface {} dstIntfname {} rcvdMsgType 13 hdrMsgType 13 Snooping enabled, "
            "invalid msgType in relay-reply message  Dropping Pkt.",
            info.intfId, to.intfId);

  // Snooping and the tunnel put a frame on the interface itself.
  const Output output = to.endpoint ? Output::vxlan : remoteId ? Output::snooping : Output::udp;
  const Pelko::UdpEnvelope send = replyEnvelope(to, toRelay, header.peerAddr);
  REFUSE_IF(output == Output::udp && !leavesBy(send, to), 1,
            "   interface {} peer {} is not reachable by {}. Dropping Pkt.", info.intfId,
            header.peerAddr, to.intfId);

  if (const Dhcp6RouteType setting = to.intfConfig->route6Install();
      setting != Dhcp6RouteType::off) {
    prefixDelegationSm_->handleRelayReply(
        pkt.data().first(reply.endOffset()), setting,
        {.intfId = to.intfId, .vrf = to.vrfSm->vrfName(), .clientAddr = header.peerAddr});
  }

  // Taking the envelope off ends the life of all views.
  const Fenna::ByteView remoteIdBytes = remoteId ? remoteId->bytes() : Fenna::ByteView{};
  const Fenna::Bytes forSnooping(remoteIdBytes.begin(), remoteIdBytes.end());
  TRACE(5, "   deleteHeadData {} bytes   deleteTailData {} bytes", inner->offset(),
        pkt.bytes() - inner->endOffset());
  pkt.truncate(inner->endOffset());
  pkt.delSharedHeadData(inner->offset());
  if (!to.intfConfig->ccapCores().empty()) searchAndSetCcapCoresInPkt(pkt, *to.intfConfig);
  if (!forSnooping.empty()) pkt.append(forSnooping);

  REFUSE_IF(
      !deliver(info.packet, to, send, output), 1,
      " interface {} dstIntfname {} rcvdMsgType 13 Unable to build Dhcp6Packet  Dropping Pkt.",
      info.intfId, to.intfId);
  TRACE(3, "   relaying DHCP reply packet to {}, {}", header.peerAddr, to.intfId);
  return true;
}

bool DhcpRelaySmv6::findDestination(const DhcpPacketInfo& info,
                                    const std::optional<DhcpLib::Dhcp6Option>& interfaceId,
                                    bool hasVss, const L3::VrfName& vrf, Destination& to) {
  REFUSE_IF(!interfaceId, 1, " interfacedId option must be present  Egress Intf {} Dropping Pkt.",
            info.intfId);
  const auto id = Dhcp6InterfaceId::parse(interfaceId->data(), interfaceIdFormat_);
  REFUSE_IF(!id || id->intfName.empty(), 3,
            "   no intfName for received interfaceIdOpt on intf {}. Dropping Pkt.", info.intfId);
  if (id->endpoint && in_.dhcpRelayStatus->tunnelReply()) {
    to.endpoint = id->endpoint;
    TRACE(4, " relaying to vtep ip  {} with mac {}", to.endpoint.ip, to.endpoint.mac);
  }

  to.intfId = Pelko::IntfId(id->intfName);
  const Pelko::IntfId& intf = to.intfId;
  to.intfConfig = in_.dhcpRelayShadowConfig->intfConfig(intf);
  REFUSE_IF(!to.intfConfig, 3,
            " Intf config has changed between forward and reply intf: {}. Dropping Pkt.", intf);
  const auto arrivalVrfSm = dhcpVrfSmv6_.get(vrf);
  REFUSE_IF(!arrivalVrfSm || !isFromServerOf(*to.intfConfig, info, *arrivalVrfSm), 1,
            "   {} on {} is no server of {}: no route to one leads there. Dropping Pkt.",
            info.srcIp6Addr, info.intfId, intf);

  // The interface's VRF is named only where it is not the one of arrival.
  std::optional<L3::VrfName> otherVrf;
  if (id->vrfName != vrf.stringValue()) {
    vssServersSm_->unsupportedIs({vrf, info.srcIp6Addr}, !hasVss);
    otherVrf.emplace(id->vrfName);
  }
  const L3::VrfName& intfVrf = otherVrf ? *otherVrf : vrf;
  to.vrfSm = otherVrf ? dhcpVrfSmv6_.get(intfVrf) : arrivalVrfSm;
  REFUSE_IF(!to.vrfSm, 2, " There is no vrfSm for vrf {}", intfVrf);
  const auto status = in_.ip6Status->intf(intf);
  REFUSE_IF(!status || status->vrf() != intfVrf, 3,
            " Intf config has changed between forward and reply intf: {}. Dropping Pkt.", intf);
  to.device = to.vrfSm->device(intf);
  REFUSE_IF(!to.device, 1,
            "   interface {} does not have a corresponding kernel device. Dropping Pkt.", intf);
  to.linkLocal = addressOf(*status, &Ip6Addr::isLinkLocal);
  return true;
}

bool DhcpRelaySmv6::isFromServerOf(const IntfConfig& intfConfig, const DhcpPacketInfo& info,
                                   const DhcpVrfSmv6& arrivalVrfSm) const {
  return isFromServerSide(info.intfId,
                          serversIn(intfConfig.serverIp6().items(), arrivalVrfSm.vrfName()),
                          [&](const Pelko::IpGenAddr& server, const Pelko::IntfId& arrival) {
                            // The reply came to the source of the request that it answers.
                            return arrivalVrfSm.routesBy(server, info.dstIp6Addr, arrival);
                          });
}

bool DhcpRelaySmv6::isSnooped(const Pelko::IntfId& intf) const {
  const auto& snooping = *in_.dhcp6SnoopingStatus;
  if (snooping.vlanStatus().empty()) return false;
  const auto vlan = Bridging::VlanId::ofIntf(intf);
  return vlan && snooping.vlanStatusHas(*vlan);
}

void DhcpRelaySmv6::endAllSubnetsState(const Pelko::IntfId& intf, const Dhcp6Message& message) {
  auto* smartRelaySm = allSubnetsSm_->smartRelaySm(intf);
  if (!smartRelaySm || !hasAddress(message)) return;
  const Dhcp6DuidMacBindingKey key = getClientKey(message);
  if (smartRelaySm->dsrClientStateDel(key)) {
    TRACE(3, " deleting client state for {} on {}", key, intf);
  } else {
    TRACE(3, " client state not found for {} on {}", key, intf);
  }
}

/// A message for a client goes from the interface's link-local address; one for the next relay
/// from whichever address the kernel chooses.
Pelko::UdpEnvelope DhcpRelaySmv6::replyEnvelope(const Destination& to, bool toRelay,
                                                const Ip6Addr& peerAddr) {
  return {.src = toRelay ? Ip6Addr{} : to.linkLocal,
          .dst = peerAddr,
          .port = toRelay ? kDhcp6ServerPort : kDhcp6ClientPort,
          .ifIndex = to.device.ifIndex,
          .tag = kClientReplyTag};
}

/// The interface index of a send holds only a destination of link scope, or a multicast group, to
/// the interface; any other leaves by its route, among whose ways the index merely chooses.
bool DhcpRelaySmv6::leavesBy(const Pelko::UdpEnvelope& send, const Destination& to) {
  const Ip6Addr peer = send.dst.v6Addr();
  return peer.isLinkLocal() || peer.isMulticast() || to.vrfSm->sendsBy(send, to.intfId);
}

bool DhcpRelaySmv6::deliver(const Fenna::Ptr<Pelko::Pkt>& pkt, const Destination& to,
                            const Pelko::UdpEnvelope& send, Output output) {
  const Ip6Addr source = send.src.v6Addr();
  TRACE(5, "   setting txSrcIp6Addr: {} for intf {}", source, to.intfId);
  // Counted before it is sent: a send that the kernel refuses, or that snooping cannot make,
  // takes it back.
  const auto forwarded = [&] {
    pkt6Forwarded(*in_.counterStatus, Dhcp6MsgType::relayRepl, to.intfId);
  };
  if (output == Output::udp) {
    forwarded();
    to.vrfSm->udpPam().txPktIs(*pkt, send);
    return true;
  }

  REFUSE_IF(to.device.addr.isZero(), 1, "   failed to get ifhwaddr for devName{}",
            to.device.deviceName);
  const Pelko::UdpFrame<Ip6Addr> frame{
      .srcMac = to.device.addr,
      .dstMac = output == Output::vxlan ? to.endpoint.mac : Pelko::EthAddr::broadcast(),
      .src = source,
      .dst = send.dst.v6Addr(),
      .srcPort = kDhcp6ServerPort,
      .dstPort = kDhcp6ClientPort,
      .ttl = 1,
      .tos = trafficClass(*in_.dhcpRelayShadowConfig)};
  if (!encapsulate(*pkt, frame)) return false;

  const DhcpPacketInfo record{
      .packet = pkt, .intfId = to.intfId, .srcIp6Addr = source, .srcVtepIp = to.endpoint.ip};
  forwarded();
  if (output == Output::vxlan) {
    TRACE(3,
          " replying packet throgh vxlan interface for peer {} for interface {} with srcVtepIp {} "
          "with srcVtepMac {}",
          send.dst, to.intfId, to.endpoint.ip, to.endpoint.mac);
    in_.dhcp6PacketQueues->relayToVxlanQueueEnq(record);
  } else {
    TRACE(5, "Build DHCP6 packet for intf: {} device: {}", to.intfId, to.device.deviceName);
    in_.dhcp6PacketQueues->relayToSnoopingQueueEnq(record);
  }
  return true;
}

}  // namespace Ip::Helper::DhcpRelay
