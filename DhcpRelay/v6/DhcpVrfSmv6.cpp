/*
 * Runs the DHCPv6 socket of one VRF and answers how the kernel would route what is sent through
 * it. Each datagram is tied to the interface it arrived on, counted, and handed to the relay
 * through the receive callback. The route questions all go to one way table of the VRF's
 * namespace. Changes of configuration reach the socket's traffic class and switch the frame
 * capture on or off while the VRF stays open.
 */
#include "DhcpRelay/v6/DhcpVrfSmv6.h"

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/common/DhcpRelayCommon.h"

namespace Ip::Helper::DhcpRelay {

// The socket's name comes from vrfName(), which reads in_, so in_ must stay declared ahead of
// udpPam_.
DhcpVrfSmv6::DhcpVrfSmv6(Inputs inputs)
    : in_(std::move(inputs)),
      udpPam_(Fenna::make<Pelko::UdpPam>("UdpSocket" + vrfName().stringValue(),
                                         Pelko::UdpBinding{.netNs = in_.intfStatusManager->netNs(),
                                                           .family = Pelko::AddressFamily::ipv6,
                                                           .rxPort = DhcpLib::kDhcp6ServerPort})),
      ways_(Pelko::WayTable::of(in_.intfStatusManager->netNs())) {
  TRACE_ENTRY(" udpPam setup complete for VRF {}", vrfName());
  on(udpPam_, &Pelko::Pam::readableCountAttr, &DhcpVrfSmv6::handleReadableCount);
  on(in_.dhcpRelayShadowConfig, &Config::dscpV6Attr, &DhcpVrfSmv6::handleDscpV6);
  on(in_.dhcpRelayShadowConfig, &Config::clientLinkLayerAddrOptOnAttr,
     &DhcpVrfSmv6::handleClientLinkLayerAddrOptOn);
  // The subscriptions above report changes, so both handlers are called once by hand to apply the
  // present values.
  handleDscpV6();
  handleClientLinkLayerAddrOptOn();
  // The callback holds the way table and the status manager by their own pointers, not through
  // this object.
  countRefusedSends(
      *udpPam_, vrfName(), in_.counterStatus, in_.intfStatusManager,
      [ways = ways_, manager = in_.intfStatusManager](const Pelko::UdpEnvelope& send) {
        return egressIntf(relayQuestion(send.dst, send.src), *ways, *manager);
      });
  // This joins groups on the socket at once, so it comes after the socket has its reader and its
  // traffic class.
  mcastMembershipSm_.emplace(McastMembershipSm::Inputs{
      .intfsInVrf = in_.intfsInVrf,
      .intfStatusManager = in_.intfStatusManager,
      .udpPam = udpPam_,
      .records = in_.mcastRecords,
  });
}

Pelko::IntfId DhcpVrfSmv6::getEgressIntf6(const Pelko::Ip6Addr& destIp,
                                          const Pelko::Ip6Addr& source) const {
  return egressIntf(relayQuestion(destIp, source), *ways_, *in_.intfStatusManager);
}

bool DhcpVrfSmv6::sendsBy(const Pelko::UdpEnvelope& send, const Pelko::IntfId& intf) const {
  Pelko::RouteQuestion question = relayQuestion(send.dst, send.src);
  // A routing rule can match on the port, so the question carries the one that the datagram will
  // really have.
  question.destinationPort = send.port;
  return DhcpRelay::routesBy(question, intf, *ways_, *in_.intfStatusManager,
                             Pelko::WayTable::Named::byPacket);
}

bool DhcpVrfSmv6::routesBy(const Pelko::IpGenAddr& destIp, const Pelko::Ip6Addr& source,
                           const Pelko::IntfId& intf) const {
  return DhcpRelay::routesBy(relayQuestion(destIp, source), intf, *ways_, *in_.intfStatusManager);
}

void DhcpVrfSmv6::handleDscpV6() {
  TRACE(3, "Setting DSCP to {} for Vrf {}", in_.dhcpRelayShadowConfig->dscpV6(), vrfName());
  // The DSCP fills the upper six bits of the byte: 46 gives 46 << 2 = 184.
  udpPam_->txTosIs(trafficClass(*in_.dhcpRelayShadowConfig));
}

void DhcpVrfSmv6::handleClientLinkLayerAddrOptOn() {
  const bool on = in_.dhcpRelayShadowConfig->clientLinkLayerAddrOptOn();
  TRACE_ENTRY(" with clientLinkLayerAddrOpt {}", on);
  // The table goes with the machine, so when the option is turned on again the clients' addresses
  // have to be learned anew.
  if (!on) return clientLinkLayerSm_.reset();
  clientLinkLayerSm_.emplace(ClientLinkLayerSm::Inputs{
      .intfsInVrf = in_.intfsInVrf,
      .intfStatusManager = in_.intfStatusManager,
      .counterStatus = in_.counterStatus,
      .forward = in_.forward,
  });
}

void DhcpVrfSmv6::handleReadableCount() {
  TRACE(5, " for vrf {}", vrfName());
  // Taken first, because the index and the addresses read below belong to the packet that was just
  // received.
  const auto pkt = udpPam_->rxPkt();
  const auto msgType = DhcpLib::dhcp6MsgTypeOf(pkt->data());
  const U32 ifIndex = udpPam_->rxIfIndex();
  // A device that is no interface gives the empty identifier.
  const Pelko::IntfId* intf = in_.intfStatusManager->intfOfIndex(ifIndex);
  // There are three cases. A known interface gives its identifier; a device that the kernel lists
  // but that is no interface goes on with an empty one; an index that neither knows, as when the
  // device has just gone, ends here.
  if (!intf && !in_.intfStatusManager->kniRoot()->interface().contains(ifIndex)) {
    TRACE(1, " Interface for ifindex {} does not exist. Dropping packet.", ifIndex);
    return pkt6Dropped(*in_.counterStatus, msgType, {});
  }

  // The whole datagram counts as the message, so nothing from the socket can trail behind it as it
  // can in a frame from snooping.
  const DhcpPacketInfo info{.packet = pkt,
                            .intfId = intf ? *intf : Pelko::IntfId(),
                            .rcvdDhcpLen = U32(pkt->bytes()),
                            .srcIp6Addr = udpPam_->rxSrcAddr().v6Addr(),
                            .dstIp6Addr = udpPam_->rxDstAddr().v6Addr()};
  // Counted before the relay gets the packet, so a drop counted further on always has its receipt
  // counted first.
  pkt6Received(*in_.counterStatus, msgType, info.intfId);
  TRACE(3, "Packet was coming from {}, destIp {}, srcIp {}, msgType {}", info.intfId,
        udpPam_->rxDstAddr(), info.srcIp6Addr, msgType);
  in_.receive(info, vrfName());
}

}  // namespace Ip::Helper::DhcpRelay
