/*
 * Builds the parts of the DHCPv4 relay in the order in which they depend on each other, then feeds
 * it the packets handed over by snooping and VXLAN. Interface changes add to or remove from the
 * address table, and VRF changes open or close a socket machine per VRF. Packets from either queue
 * go through doProcessPacketFromQueue, which works on this object and its parts.
 */
#include "DhcpRelay/v4/DhcpRelaySm.h"

#include "DhcpRelay/v4/Forwarding.h"

namespace Ip::Helper::DhcpRelay {

DhcpRelaySm::DhcpRelaySm(Inputs inputs, Fenna::Ptr<const IntfServerIpDir> intfServerIpDir,
                         Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir)
    : in_(std::move(inputs)), intfServerIpDir_(std::move(intfServerIpDir)) {
  using Sm = DhcpRelaySm;
  TRACE_ENTRY();
  on(in_.intfCollectionv4, &IntfsWithDhcpServer::activeInterfaceAttr, &Sm::handleIpIntfStatus);
  on(in_.ipStatus, &Ip::Status::ipIntfStatusAttr, &Sm::handleIpIntfStatus);
  for (const Pelko::IntfId& intf : in_.ipStatus->ipIntfStatus().keys()) handleIpIntfStatus(intf);

  // Smart relay and the VSS servers come before the sockets, because smartRelaySm() and
  // vssServers() dereference them without a check and an open socket can bring in packets.
  allSubnetsSm_.emplace(AllSubnetsSm<IPv4>::Inputs{
      .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
      .ipStatus = in_.ipStatus,
      .counterStatus = in_.counterStatus,
      .timerWheel = in_.timerWheel,
  });
  vssServersSm_.emplace(intfServerIpDir_, *in_.dhcpRelayStatus);
  vrfTrackerSm_.emplace(VrfTrackerSm::Inputs{
      .activeVrfDir = std::move(activeVrfDir),
      .allVrfStatus = in_.allVrfStatus,
      .open = [this](auto& vrf, auto& netNs) { dhcpVrfSm_.emplace(vrf, vrf, netNs, *this); },
      .close = [this](auto& vrf) { dhcpVrfSm_.erase(vrf); },
      .followsNamespace = true,
  });

  // What was queued before the subscriptions below is relayed here, once the sockets and smart
  // relay are in place.
  const auto& queues = in_.dhcpPacketQueues;
  while (const auto info = queues->snoopingToRelayQueueDeq()) doProcessPacketFromQueue(*this, info);
  while (const auto info = queues->vxlanToRelayQueueDeq()) doProcessPacketFromQueue(*this, info);
  on(queues, &DhcpPacketQueues::snoopingToRelayQueueAttr, &Sm::handleSnoopingToRelayPacket);
  on(queues, &DhcpPacketQueues::vxlanToRelayQueueAttr, &Sm::handleVxlanToRelayPacket);
}

void DhcpRelaySm::handleIpIntfStatus(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for {}", intf);
  const auto status = in_.ipStatus->ipIntfStatus(intf);
  const bool known = ipIntfStatusSm_.contains(intf);
  // An interface counts only while it both has a status and is active for relaying. Either can
  // change first, so both notifications lead here and both conditions are read again.
  if (!status || !in_.intfCollectionv4->activeInterface(intf)) {
    TRACE(3, " {} {}", known ? "Removing" : "Ignoring", intf);
    return ipIntfStatusSm_.erase(intf);
  }
  TRACE(3, " {} {}", known ? "Updating" : "Adding", intf);
  ipIntfStatusSm_.emplace(
      intf, IpIntfStatusSm::Inputs{.ipIntfStatus = status, .intfLookupTbl = intfLookupTbl_});
}

void DhcpRelaySm::handleSnoopingToRelayPacket(U32 key) {
  // Taking a packet out notifies as well, so the dequeue below causes a second call for the key,
  // which ends here.
  if (!in_.dhcpPacketQueues->snoopingToRelayQueueHas(key)) {
    TRACE(4, "Packet was dequeued from SnoopingToRelay queue, ignoring notification");
    return;
  }
  TRACE(4, "Packet was enqueued to SnoopingToRelay queue");
  TRACE(3, "Processing packet received from Snooping");
  // The packet comes from the head of the queue, not by the reported key.
  doProcessPacketFromQueue(*this, in_.dhcpPacketQueues->snoopingToRelayQueueDeq());
}

void DhcpRelaySm::handleVxlanToRelayPacket(U32 key) {
  if (!in_.dhcpPacketQueues->vxlanToRelayQueueHas(key)) {
    TRACE(4, "Packet was dequeued from vxlanToRelay queue, ignoring notification");
    return;
  }
  TRACE(4, "Packet was enqueued to vxlanToRelay queue");
  TRACE(3, "Processing packet received from Vxlan");
  // As for snooping, one notification of an enqueued packet relays one packet from the head.
  doProcessPacketFromQueue(*this, in_.dhcpPacketQueues->vxlanToRelayQueueDeq());
}

}  // namespace Ip::Helper::DhcpRelay
