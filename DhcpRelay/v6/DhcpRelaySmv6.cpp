/*
 * Builds the machines of the DHCPv6 relay, opens and closes its VRFs, and sorts arriving messages
 * into requests and replies. A message from a VRF's socket or from a queue enters at
 * handleMessage, and relay() parses it and passes it to the request or the reply path. A false
 * result travels back up to handleMessage, which counts the drop once. The VRF tracker starts
 * last, since an open VRF can deliver messages that need the other machines.
 */
#include "DhcpRelay/v6/DhcpRelaySmv6.h"

#include "DhcpRelay/common/TunnelToggle.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::Dhcp6MsgType;
using InterfaceIdFormat = DhcpLib::Dhcp6InterfaceId::Format;

// Lifetimes are whole seconds.
constexpr U32 kTickMsecs = 1000;

// The constructor stores the result in a const member, so one relay keeps to one Interface-Id
// format even if the toggle changes while it runs.
InterfaceIdFormat interfaceIdFormat() {
  const bool withEndpoint = toggleDhcpRelayTunnelEncapRepliesEnabled();
  return withEndpoint ? InterfaceIdFormat::items : InterfaceIdFormat::names;
}

}  // namespace

DhcpRelaySmv6::DhcpRelaySmv6(Dhcp6RelayInputs inputs,
                             Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir)
    : in_(std::move(inputs)),
      activeVrfDir_(std::move(activeVrfDir)),
      interfaceIdFormat_(interfaceIdFormat()),
      mcastRecords_(Fenna::make<McastRecords>(in_.ip6MulticastGroupsDhcpRelay)) {
  TRACE_ENTRY();
  // One wheel, with a tick of 1000 ms, serves both prefix delegation and all-subnets relay.
  const auto timerWheel = Fenna::make<Moro::TimerWheel>(kTickMsecs);
  prefixDelegationSm_.emplace(PrefixDelegationSm::Inputs{
      .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .mlagDhcpRelayStatus = in_.mlagDhcpRelayStatus,
      .quonSyncDhcpRelayStatus = in_.quonSyncDhcpRelayStatus,
      .mlagStatus = in_.mlagStatus,
      .ip6Status = in_.ip6Status,
      .ownAddresses = in_.ownAddresses,
      .activeVrfDir = activeVrfDir_,
      .routeInputDir = in_.routeInputDir,
      .vrfRouteInputSync = in_.vrfRouteInputSync,
      .timerWheel = timerWheel,
      .em = in_.em,
  });
  allSubnetsSm_.emplace(AllSubnetsSm<IPv6>::Inputs{
      .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
      .ipStatus = in_.ip6Status,
      .counterStatus = in_.counterStatus,
      .timerWheel = timerWheel,
  });
  vssServersSm_.emplace(in_.dhcpRelayShadowConfig, *in_.dhcpRelayStatus);

  // No VRF is open yet, so whatever has waited for the relay is counted and not sent on.
  handleSnoopingToRelayPacket();
  handleVxlanToRelayPacket();
  const auto& queues = in_.dhcp6PacketQueues;
  // Removing a record notifies as well as adding one, so the relay's own dequeuing comes back
  // here. A key that is still in the queue marks an arrival, and the handler then empties the
  // whole queue.
  on(queues, &DhcpPacketQueues::snoopingToRelayQueueAttr, [this](U32 key) {
    if (in_.dhcp6PacketQueues->snoopingToRelayQueueHas(key)) return handleSnoopingToRelayPacket();
    TRACE(3, "Packet was dequeued from SnoopingToRelay queue, ignoring notification");
  });
  on(queues, &DhcpPacketQueues::vxlanToRelayQueueAttr, [this](U32 key) {
    if (in_.dhcp6PacketQueues->vxlanToRelayQueueHas(key)) return handleVxlanToRelayPacket();
    TRACE(3, "Packet was dequeued from vxlanToRelay queue, ignoring notification");
  });

  // The class declares this member last, so it is also destroyed first, and neither callback can
  // reach dhcpVrfSmv6_ after that map has gone.
  vrfTrackerSm_.emplace(VrfTrackerSm::Inputs{
      .activeVrfDir = activeVrfDir_,
      .allVrfStatus = in_.allVrfStatus,
      .open = bind(&DhcpRelaySmv6::handleVrfAdd),
      .close = [this](const L3::VrfName& vrf) { dhcpVrfSmv6_.erase(vrf); },
  });
}

void DhcpRelaySmv6::dumpState(const Moro::DumpContext& context, U32 indent) const {
  prefixDelegationSm_->dumpState(context, indent);
}

void DhcpRelaySmv6::handleVrfAdd(const L3::VrfName& vrf, const Pelko::NamespaceName& netNs) {
  TRACE_ENTRY(" for {}", vrf);
  // The constructor opens a socket and may throw Vek::Errno, which passes through here to the
  // tracker.
  dhcpVrfSmv6_.emplace(
      vrf, DhcpVrfSmv6::Inputs{
               .intfsInVrf = activeVrfDir_->vrfDhcpIntfs(vrf),
               .intfStatusManager = in_.intfStatusManagerRoot->intfStatusManagerIs(netNs),
               .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
               .counterStatus = in_.counterStatus,
               .mcastRecords = mcastRecords_,
               .receive = bind(&DhcpRelaySmv6::handleMessage),
               .forward = bind(&DhcpRelaySmv6::forwardCachedReq),
           });
}

void DhcpRelaySmv6::handleMessage(const DhcpPacketInfo& info, const L3::VrfName& vrf) {
  // The type is read before the message is checked, and before relaying changes the buffer, so
  // that even a malformed message is counted under its type.
  const Dhcp6MsgType msgType = DhcpLib::dhcp6MsgTypeOf(info.packet->data());
  if (!relay(info, vrf)) pkt6Dropped(*in_.counterStatus, msgType, info.intfId);
}

bool DhcpRelaySmv6::relay(const DhcpPacketInfo& info, const L3::VrfName& vrf) {
  // Only rcvdDhcpLen bytes are the message, and the packet must hold at least that many. If
  // snooping appended 30 bytes to a message of 120, the first 120 are parsed and the other 30 stay
  // in the packet.
  const auto message = Dhcp6Message::parse(info.packet->data().first(info.rcvdDhcpLen));
  REFUSE_IF(!message || !message->wellFormed(), 1, "   malformed message on {}. Dropping packet.",
            info.intfId);
  const Dhcp6MsgType msgType = message->msgType();
  // A Relay-Reply is picked out first; of the rest, whatever is not a request is refused.
  if (msgType == Dhcp6MsgType::relayRepl) return handleRelayReply(info, *message, vrf);
  REFUSE_IF(!isDhcp6Request(msgType), 1, "   received msg-type {}. Dropping packet.", msgType);
  return handleForwardReq(info, *message, vrf);
}

// The fallback cannot be told from a real "default", so a caller to whom the difference matters
// must check ip6Status first, as the queue intake does.
L3::VrfName DhcpRelaySmv6::vrfNameFromIntfId(const Pelko::IntfId& intf) const {
  const auto status = in_.ip6Status->intf(intf);
  return status ? status->vrf() : L3::VrfName::defaultVrf();
}

Pelko::Ip6Addr DhcpRelaySmv6::getIntfIpAddr(const Pelko::IntfId& intf,
                                            bool (Ip6Addr::*isOfKind)() const) const {
  const auto status = in_.ip6Status->intf(intf);
  return status ? addressOf(*status, isOfKind) : Ip6Addr{};
}

Pelko::Ip6Addr DhcpRelaySmv6::addressOf(const Ip6::IntfStatus& status,
                                        bool (Ip6Addr::*isOfKind)() const) {
  for (const auto& [addr, info] : status.addr().items()) {
    // The first match wins, so the lowest address is found only because the items come in address
    // order: of 2001:db8::1 and 2001:db8::5 it is the former.
    if ((addr.address.*isOfKind)()) return addr.address;
  }
  return {};
}

}  // namespace Ip::Helper::DhcpRelay
