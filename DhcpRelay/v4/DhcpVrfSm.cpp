/*
 * Opens the sockets of one VRF and passes what arrives on the UDP socket to the relay. Each
 * received packet is matched to an interface by its kernel index, counted, and handed to
 * doProcessPacket with its addresses, VRF and parsed options. The routing questions are answered
 * from the namespace's ways and interface status, which also attribute refused UDP sends to an
 * interface.
 */
#include "DhcpRelay/v4/DhcpVrfSm.h"

#include "DhcpRelay/v4/Forwarding.h"

namespace Ip::Helper::DhcpRelay {

DhcpVrfSm::DhcpVrfSm(L3::VrfName vrfName, const Pelko::NamespaceName& netNs,
                     DhcpRelaySm& dhcpRelaySm)
    : vrfName_(std::move(vrfName)),
      dhcpRelaySm_(dhcpRelaySm),
      intfStatusManager_(dhcpRelaySm.in().intfStatusManagerRoot->intfStatusManagerIs(netNs)),
      udpPam_(Fenna::make<Pelko::UdpPam>(
          "UdpSocket" + vrfName_.stringValue(),
          Pelko::UdpBinding{.netNs = netNs, .rxPort = DhcpLib::kBootpServerPort})),
      rawTxPam_(Fenna::make<Pelko::RawTxPam>("RawTxPam" + vrfName_.stringValue(), netNs)),
      ways_(Pelko::WayTable::of(netNs)) {
  TRACE_ENTRY(" for {}", vrfName_);
  on(dhcpRelaySm.in().dhcpRelayShadowConfig, &Config::dscpV4Attr, &DhcpVrfSm::handleDscp);
  on(udpPam_, &Pelko::Pam::readableCountAttr, &DhcpVrfSm::handleReadableCount);
  // The subscription covers later changes; this sets the value for the first send. A DSCP of 46
  // gives 46 << 2 = 184, which leaves the two ECN bits zero.
  udpPam_->txTosIs(dhcpRelaySm_.tos());
  const auto& counters = dhcpRelaySm.in().counterStatus;
  // The interface of a refused UDP send is worked out from its destination and source. The
  // function holds its own pointers to the ways and the manager, so it does not rely on this
  // object.
  countRefusedSends(*udpPam_, vrfName_, counters, intfStatusManager_,
                    [ways = ways_, manager = intfStatusManager_](const Pelko::UdpEnvelope& send) {
                      return egressIntf(relayQuestion(send.dst, send.src), *ways, *manager);
                    });
  countRefusedSends(*rawTxPam_, vrfName_, counters, intfStatusManager_);
}

// A source that is none of the switch's addresses is asked about too: the send carries it, and
// the kernel routes it by the rules for it (RouteQuery.cpp).
Pelko::IntfId DhcpVrfSm::getEgressIntf(Pelko::IpAddr address, Pelko::IpAddr source,
                                       Pelko::WayTable::Named named) const {
  return egressIntf(relayQuestion(address, source), *ways_, *intfStatusManager_, named);
}

bool DhcpVrfSm::routesBy(const Pelko::IpGenAddr& address, Pelko::IpAddr source,
                         const Pelko::IntfId& intf) const {
  // The qualified name reaches the free function; unqualified, the call would look up this member
  // instead.
  return DhcpRelay::routesBy(relayQuestion(address, source), intf, *ways_, *intfStatusManager_);
}

void DhcpVrfSm::handleDscp() {
  TRACE(3, " DSCP change to {} for {}", dhcpRelaySm_.config().dscpV4(), vrfName_);
  udpPam_->txTosIs(dhcpRelaySm_.tos());
}

void DhcpVrfSm::handleReadableCount() {
  TRACE(5, " for {}", vrfName_);
  const auto pkt = udpPam_->rxPkt();
  // A notification can come without a packet, and then there is nothing to count or drop.
  if (!pkt) {
    TRACE(5, " no pkt, pam only set");
    return;
  }
  // The operation is read before the interface is looked up, because the counters and the choice
  // below depend on it.
  const BootpOption op = opOf(*pkt);
  const U32 ifIndex = udpPam_->rxIfIndex();
  const Pelko::IntfId* known = intfStatusManager_->intfOfIndex(ifIndex);
  // An interface's device has its name.
  std::string_view deviceName = known ? std::string_view(known->stringValue()) : "";
  // An index unknown to the manager may still belong to a kernel device. If it does not, the
  // packet is dropped and counted without an interface.
  if (!known) {
    const auto* device = intfStatusManager_->kniRoot()->interface().find(ifIndex);
    if (!device) {
      TRACE(1, " Interface for ifindex {} does not exist. Dropping packet.", ifIndex);
      return pktDropped(dhcpRelaySm_.counters(), op, {});
    }
    // A request is relayed with the servers of the interface it arrived on, so it cannot go on
    // without one. A reply continues with an empty interface identifier.
    if (op == BootpOption::bootRequest) {
      TRACE(1, " Interface for kernel device {} does not exist. Dropping packet",
            device->deviceName);
      return;
    }
    deviceName = device->deviceName;
  }
  // This is a copy, as the manager owns the identifier behind the pointer and the copy is moved
  // into the packet's description below.
  Pelko::IntfId intf = known ? *known : Pelko::IntfId();
  pktReceived(dhcpRelaySm_.counters(), op, intf);
  TRACE(5, "Packet received on kernel device {}, interface {}", deviceName, intf);
  TRACE(5, " received a packet on interface {}{}", intf, pkt->data());
  // The counting and tracing above must stay ahead of this call, since intf is moved from here.
  doProcessPacket(dhcpRelaySm_, {.pkt = pkt,
                                 .srcIp = udpPam_->rxSrcAddr().v4Addr(),
                                 .destIp = udpPam_->rxDstAddr().v4Addr(),
                                 .intf = std::move(intf),
                                 .vrf = vrfName_,
                                 .options = DhcpLib::readOptions(pkt->data())});
}

}  // namespace Ip::Helper::DhcpRelay
