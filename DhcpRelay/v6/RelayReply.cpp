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
  const auto inner = reply.relayed();
  REFUSE_IF(!inner, 1,
            "   received 'relay-reply' doesn't contain 'relay-message' options. Dropping packet.");
  const auto to = getDestIntfAndVrfForRelayReply(info, reply, vrf);
  if (!to) return false;

  // Snooping finds the client's port in the Remote-Id that it gave the request.
  const bool snooped = isSnooped(to->intfId);
  const auto remoteId = snooped ? reply.options().find(Dhcp6OptType::remoteId) : std::nullopt;
  if (snooped && !remoteId) {
    TRACE(2,
          "   snooping enabled, but remoteId option isn't specified. Relay this packet instead.");
  }
  endAllSubnetsState(to->intfId, *inner);

  const Dhcp6RelayHdr header = *pkt.at<Dhcp6RelayHdr>();
  const bool toRelay = inner->msgType() == Dhcp6MsgType::relayRepl;
  REFUSE_IF(header.linkAddr.isZero() && !toRelay, 1,
            "   interface {} dstIntfname {} rcvdMsgType 13 hdrMsgType {} rcvdLinkAddr is "
            "Unspecified for pkt destined to client  Dropping Pkt.",
            info.intfId, to->intfId, inner->msgType());
  REFUSE_IF(remoteId && toRelay, 1,
            "    interface {} dstIntfname {} rcvdMsgType 13 hdrMsgType 13 Snooping enabled, "
            "invalid msgType in relay-reply message  Dropping Pkt.",
            info.intfId, to->intfId);

  prefixDelegationSm_->handleRelayReply(
      pkt.data().first(reply.endOffset()),
      {.intfId = to->intfId, .vrf = to->vrf, .clientAddr = header.peerAddr});

  // Taking the envelope off ends the life of all views.
  const Fenna::ByteView remoteIdBytes = remoteId ? remoteId->bytes() : Fenna::ByteView{};
  const Fenna::Bytes forSnooping(remoteIdBytes.begin(), remoteIdBytes.end());
  TRACE(5, "   deleteHeadData {} bytes   deleteTailData {} bytes", inner->offset(),
        pkt.bytes() - inner->endOffset());
  pkt.truncate(inner->endOffset());
  pkt.delSharedHeadData(inner->offset());
  if (!to->intfConfig->ccapCores().empty()) searchAndSetCcapCoresInPkt(pkt, *to->intfConfig);
  pkt.append(forSnooping);

  const Output output = to->endpoint ? Output::vxlan : remoteId ? Output::snooping : Output::udp;
  REFUSE_IF(
      !deliver(info.packet, *to, header.peerAddr, output), 1,
      " interface {} dstIntfname {} rcvdMsgType 13 Unable to build Dhcp6Packet  Dropping Pkt.",
      info.intfId, to->intfId);
  pkt6Forwarded(*in_.counterStatus, Dhcp6MsgType::relayRepl, to->intfId);
  TRACE(3, "   relaying DHCP reply packet to {}, {}", header.peerAddr, to->intfId);
  return true;
}

std::optional<DhcpRelaySmv6::Destination> DhcpRelaySmv6::getDestIntfAndVrfForRelayReply(
    const DhcpPacketInfo& info, const Dhcp6Message& reply, const L3::VrfName& vrf) {
  const auto option = reply.options().find(Dhcp6OptType::interfaceId);
  REFUSE_IF(!option, 1, " interfacedId option must be present  Egress Intf {} Dropping Pkt.",
            info.intfId);
  auto id = Dhcp6InterfaceId::parse(option->data(), interfaceIdFormat_);
  REFUSE_IF(!id || id->intfId.empty(), 3,
            "   no intfName for received interfaceIdOpt on intf {}. Dropping Pkt.", info.intfId);
  if (!id->endpoint || !in_.dhcpRelayStatus->tunnelReply()) id->endpoint = {};
  if (id->endpoint)
    TRACE(4, " relaying to vtep ip  {} with mac {}", id->endpoint.ip, id->endpoint.mac);

  const Pelko::IntfId& intf = id->intfId;
  const auto intfConfig = in_.dhcpRelayShadowConfig->intfConfig(intf);
  REFUSE_IF(!intfConfig, 3,
            " Intf config has changed between forward and reply intf: {}. Dropping Pkt.", intf);
  REFUSE_IF(!isFromServerOf(*intfConfig, info, vrf), 1,
            "   {} on {} is no server of {}: no route to one leads there. Dropping Pkt.",
            info.srcIp6Addr, info.intfId, intf);

  if (id->vrf != vrf) {
    vssServersSm_->unsupportedIs({vrf, info.srcIp6Addr}, !reply.options().find(Dhcp6OptType::vss));
  }

  const auto vrfSm = dhcpVrfSmv6_.get(id->vrf);
  REFUSE_IF(!vrfSm, 2, " There is no vrfSm for vrf {}", id->vrf);
  const auto status = in_.ip6Status->intf(intf);
  REFUSE_IF(!status || status->vrf() != id->vrf, 3,
            " Intf config has changed between forward and reply intf: {}. Dropping Pkt.", intf);
  auto device = vrfSm->device(intf);
  REFUSE_IF(!device, 1,
            "   interface {} does not have a corresponding kernel device. Dropping Pkt.", intf);
  return std::optional<Destination>(std::in_place, std::move(*id), intfConfig.get(), vrfSm.get(),
                                    std::move(device));
}

bool DhcpRelaySmv6::isFromServerOf(const IntfConfig& intfConfig, const DhcpPacketInfo& info,
                                   const L3::VrfName& vrf) const {
  const auto vrfSm = dhcpVrfSmv6_.get(vrf);
  if (!vrfSm) return false;
  return isFromServerSide(info.intfId, serversIn(intfConfig.serverIp6().items(), vrf),
                          [&](const Pelko::IpGenAddr& server, const Pelko::IntfId& arrival) {
                            // The reply came to the source of the request that it answers.
                            return vrfSm->routesBy(server, info.dstIp6Addr, arrival);
                          });
}

bool DhcpRelaySmv6::isSnooped(const Pelko::IntfId& intf) const {
  const auto vlan = Bridging::VlanId::ofIntf(intf);
  return vlan && in_.dhcp6SnoopingStatus->vlanStatusHas(*vlan);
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

bool DhcpRelaySmv6::deliver(const Fenna::Ptr<Pelko::Pkt>& pkt, const Destination& to,
                            const Ip6Addr& peerAddr, Output output) {
  const bool toRelay = dhcp6MsgTypeOf(pkt->data()) == Dhcp6MsgType::relayRepl;
  const Ip6Addr source = toRelay ? Ip6Addr{} : getIntfIpAddr(to.intfId, &Ip6Addr::isLinkLocal);
  TRACE(5, "   setting txSrcIp6Addr: {} for intf {}", source, to.intfId);
  if (output == Output::udp) {
    to.vrfSm->udpPam().txPktIs(*pkt, {.src = source,
                                      .dst = peerAddr,
                                      .port = toRelay ? kDhcp6ServerPort : kDhcp6ClientPort,
                                      .ifIndex = to.device.ifIndex});
    return true;
  }

  REFUSE_IF(to.device.addr.isZero(), 1, "   failed to get ifhwaddr for devName{}",
            to.device.deviceName);
  const Pelko::UdpFrame<Ip6Addr> frame{
      .srcMac = to.device.addr,
      .dstMac = output == Output::vxlan ? to.endpoint.mac : Pelko::EthAddr::broadcast(),
      .src = source,
      .dst = peerAddr,
      .srcPort = kDhcp6ServerPort,
      .dstPort = kDhcp6ClientPort,
      .ttl = 1,
      .tos = trafficClass(*in_.dhcpRelayShadowConfig)};
  if (!encapsulate(*pkt, frame)) return false;

  const DhcpPacketInfo record{
      .packet = pkt, .intfId = to.intfId, .srcIp6Addr = source, .srcVtepIp = to.endpoint.ip};
  if (output == Output::vxlan) {
    TRACE(3,
          " replying packet throgh vxlan interface for peer {} for interface {} with srcVtepIp {} "
          "with srcVtepMac {}",
          peerAddr, to.intfId, to.endpoint.ip, to.endpoint.mac);
    in_.dhcp6PacketQueues->relayToVxlanQueueEnq(record);
  } else {
    TRACE(5, "Build DHCP6 packet for intf: {} device: {}", to.intfId, to.device.deviceName);
    in_.dhcp6PacketQueues->relayToSnoopingQueueEnq(record);
  }
  return true;
}

}  // namespace Ip::Helper::DhcpRelay
