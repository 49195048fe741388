#include "DhcpRelay/vxlan/DhcpRelayVxlanSm.h"

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/common/TunnelToggle.h"
#include "DhcpRelay/vxlan/DhcpRelayVtiStatusSm.h"

namespace DhcpRelayCommon {
namespace {

using namespace Ip::Helper::DhcpRelay;
using Sm = DhcpRelayVxlanSm;

constexpr const char* kReplyIntf = "Vxlan1";

bool refuse(const char* reason) {
  TRACE(3, " {}, dropping pkt", reason);
  return false;
}

}  // namespace

Sm::DhcpRelayVxlanSm(Inputs inputs)
    : in_(std::move(inputs)), ways_(Pelko::WayTable::of(in_.intfStatusManager->netNs())) {
  TRACE_ENTRY();
  if (toggleDhcpRelayTunnelEncapRepliesEnabled()) {
    for (const auto& queues : {in_.dhcpPacketQueues, in_.dhcp6PacketQueues}) {
      on(queues, &DhcpPacketQueues::relayToVxlanQueueAttr,
         [this, queues](U32 key) { handleRelayToVxlanPacket(*queues, key); });
    }
  }
  on(in_.vtiStatusDir, &Vxlan::VtiStatusDir::vtiStatusAttr, &Sm::handleVtiStatus);
  onEach(in_.vtiStatusDir, &Vxlan::VtiStatusDir::vtiStatusAttr, &Vxlan::VtiStatus::use32BitVniAttr,
         [this](const Pelko::IntfId& /*intf*/) { handleUse32BitVni(); });
  for (const Pelko::IntfId& intf : in_.vtiStatusDir->vtiStatus().keys()) handleVtiStatus(intf);
}

Sm::~DhcpRelayVxlanSm() = default;

void Sm::handleVtiStatus(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for {}", intf);
  const auto status = in_.vtiStatusDir->vtiStatus(intf);
  if (!status) return dhcpRelayVtiStatusSm_.erase(intf);
  dhcpRelayVtiStatusSm_.emplace(intf, *this, status);
  handleUse32BitVni();
}

void Sm::handleUse32BitVni() {
  const bool any =
      std::ranges::any_of(in_.vtiStatusDir->vtiStatus().items(),
                          [](const auto& entry) { return entry.second->use32BitVni(); });
  TRACE(4, " use32BitVni {}", any);
  use32BitVniIs(any);
}

void Sm::handleRelayToVxlanPacket(DhcpPacketQueues& queues, U32 key) {
  TRACE_ENTRY(" on {}", queues.name());
  if (queues.relayToVxlanQueueHas(key)) {
    doProcessPacketFromQueue(queues.relayToVxlanQueueDeq());
  } else {
    TRACE(3, "Packet was dequeued from relayToVxlan queue, ignoring notification");
  }
}

/// Both families count as DHCPv4 replies, on top of what the relay has counted under the client's
/// interface; a reply that does not leave is taken from that count too.
void Sm::doProcessPacketFromQueue(const DhcpPacketInfo& info) {
  constexpr auto kReply = DhcpLib::BootpOption::bootReply;
  TRACE_ENTRY();
  if (!in_.dhcpRelayStatus->tunnelReply()) return;
  pktReceived(*in_.counterStatus, kReply, kReplyIntf);
  TRACE(4, " vxlan header encapped packet forwarded for reply packet {}", info.packet->data());
  if (sendReply(info)) {
    pktForwarded(*in_.counterStatus, kReply, kReplyIntf);
  } else {
    pktDropped(*in_.counterStatus, kReply, kReplyIntf);
    sendRefused(*in_.counterStatus, true, info.intfId);
  }
}

bool Sm::sendReply(const DhcpPacketInfo& info) {
  if (info.srcVtepIp.isZero()) return refuse("no remote vtep");
  const auto vlan = Bridging::VlanId::ofIntf(info.intfId);
  if (!vlan) return refuse("vlanId invalid");
  const auto tunnel = dhcpRelayVtiStatusSm_.get(kReplyIntf);
  if (!tunnel || !tunnel->isReadyToSend(info.srcVtepIp)) return refuse("pam no ready");
  return tunnel->encapAndSendPkt(*vlan, info.srcVtepIp, *info.packet);
}

}  // namespace DhcpRelayCommon
