// A reply's way into the tunnel: a VXLAN header, then UDP from the local endpoint to the client's.
#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "DhcpRelay/vxlan/DhcpRelayVtiStatusSm.h"
#include "platform/runtime/Log.h"

namespace DhcpRelayCommon {

using Sm = DhcpRelayVtiStatusSm;

bool Sm::isReadyToSend(const Pelko::IpGenAddr& remote) const {
  return vxlanDhcpTxPam_ && (vxlanDhcp6TxPam_ || (remote.isV4() && !isSimulation()));
}

Pelko::IpGenAddr Sm::localEndpoint(const Pelko::IpGenAddr& remote) const {
  return remote.isV4() ? Pelko::IpGenAddr(vtiStatus_->localVtepAddr())
                       : Pelko::IpGenAddr(vtiStatus_->localVtepAddr6());
}

Pelko::Port Sm::tunnelPort() const {
  return vtiStatus_->udpPort() ? vtiStatus_->udpPort() : Vxlan::kDefaultUdpPort;
}

const Fenna::Ptr<Pelko::UdpPam>& Sm::txPamTo(const Pelko::IpGenAddr& remote) const {
  return remote.isV4() ? vxlanDhcpTxPam_ : vxlanDhcp6TxPam_;
}

// The local endpoint need not be an address of the namespace; the kernel routes the send by it
// all the same (RouteQuery.cpp).
Pelko::RouteQuestion Sm::replyQuestion(const Pelko::IpGenAddr& remote) const {
  const auto& pam = txPamTo(remote);
  const Pelko::IpGenAddr local = localEndpoint(remote);
  return {.destination = remote,
          .source = local.isZero() ? Pelko::IpGenAddr() : local,
          .protocol = Pelko::kIpProtoUdp,
          .sourcePort = pam ? pam->txPort() : Pelko::Port(0),
          .destinationPort = tunnelPort()};
}

bool Sm::encapAndSendPkt(Bridging::VlanId vlan, const Pelko::IpGenAddr& remote, Pelko::Pkt& frame) {
  TRACE_ENTRY(" vlanId: {}", vlan.value());
  if (!buildVxlanEncap(vlan, frame)) {
    TRACE(1, " encap failed vlanId: {}", vlan.value());
    return false;
  }
  const Pelko::IpGenAddr local = localEndpoint(remote);
  if (local.isZero()) {
    TRACE(1, " local vtep addr{} not set vlanId: {}", remote.isV4() ? "" : "6", vlan.value());
    return false;
  }
  const Pelko::Port port = tunnelPort();
  const auto& pam = txPamTo(remote);
  // The module has logged the kernel's reason; the endpoints are told here.
  if (!pam->txPktIs(frame, {.src = local, .dst = remote, .port = port})) {
    TRACE(1, " send failed vlanId: {} from {} to {}", vlan.value(), local, remote);
    const Pelko::IntfId by =
        Ip::Helper::DhcpRelay::egressIntf(replyQuestion(remote), owner_.ways(),
                                          *in_.intfStatusManager, Pelko::WayTable::Named::byPacket);
    const KernelNetInfo::Interface* device = in_.intfStatusManager->deviceOf(by);
    Vek::logWarning(
        "{}: the kernel refused a reply for VLAN {} from the local endpoint {} to the "
        "endpoint {} ({} bytes by {}, MTU {})",
        vtiStatus_->intfId(), vlan.value(), local, remote, frame.bytes(), by,
        device ? device->mtu : 0);
    return false;
  }
  TRACE(4, " vxlan header encapped packet forwarded for reply packet {}", frame.data());
  return true;
}

bool Sm::buildVxlanEncap(Bridging::VlanId vlan, Pelko::Pkt& frame) const {
  using Pelko::VxlanHdr;
  const Vxlan::VniSourcePair* entry = vtiStatus_->vlanToVniMap().find(vlan);
  if (!entry) {
    TRACE(1, " No vni for vlanId: {}", vlan.value());
    return false;
  }
  TRACE(4, " vni : {}", entry->vni);
  frame.pushHeader<VxlanHdr>() =
      owner_.use32BitVni() ? VxlanHdr::of32(entry->vni) : VxlanHdr::of24(entry->vni);
  return true;
}

}  // namespace DhcpRelayCommon
