// From a request to a Relay-Forward. Its options go in the order Relay Message, Remote-Id, client
// link-layer address; ServerTransmit.cpp adds Interface-Id and virtual subnet selection.
#include "DhcpRelay/v6/DhcpRelaySmv6.h"
#include "platform/services/Settings.h"

namespace Ip::Helper::DhcpRelay {

using namespace DhcpLib;

bool DhcpRelaySmv6::handleForwardReq(const DhcpPacketInfo& info, const Dhcp6Message& message,
                                     const L3::VrfName& vrf) {
  const Pelko::IntfId& intf = info.intfId;
  Pelko::Pkt& pkt = *info.packet;
  const auto intfConfig = in_.dhcpRelayShadowConfig->intfConfig(intf);
  REFUSE_IF(!intfConfig, 1,
            "   received DHCP request packets on non-configured interface: {}. Dropping it.", intf);

  const Dhcp6MsgType msgType = message.msgType();
  const bool fromRelay = msgType == Dhcp6MsgType::relayForw;
  const U8 rcvdHopCount = fromRelay ? pkt.at<Dhcp6RelayHdr>()->hopCount : 0;
  REFUSE_IF(rcvdHopCount >= kDhcp6HopCountLimit, 1,
            "   pkt with hop count: {}(>= {} ). Dropping packet.", rcvdHopCount,
            kDhcp6HopCountLimit);
  if (fromRelay && !isSoundRelayForward(message, vrf)) return false;

  if (const Dhcp6RouteType setting = intfConfig->route6Install(); setting != Dhcp6RouteType::off) {
    prefixDelegationSm_->handleRequest(pkt.data().first(info.rcvdDhcpLen), setting,
                                       {.intfId = intf, .vrf = vrf, .clientAddr = info.srcIp6Addr});
  }

  // A relay with a global address has named the link itself (RFC 8415, section 19.1.2).
  const bool linkIsNamed = fromRelay && info.srcIp6Addr.isGlobalUnicast();
  const auto linkAddr = linkIsNamed ? Ip6Addr{} : getSubnetIp6Addr(intf, message);
  REFUSE_IF(!linkAddr, 1,
            "   no global or link local Ip unicast address found for link: {}. Dropping packet.",
            intf);

  const bool needsMac =
      in_.dhcpRelayShadowConfig->clientLinkLayerAddrOptOn() && takesClientLinkLayerAddr(msgType);
  const auto key = needsMac ? getDuidMacBindingKey(message) : Dhcp6DuidMacBindingKey{};
  REFUSE_IF(needsMac && key.empty(), 1,
            " Could not extract duid-mac binding key from the packet. Drop the packet");

  // The packet grows from here on, which ends the life of `message`.
  struct Envelope {
    Dhcp6RelayHdr header;
    Dhcp6OptionHdr relayMsg;
  };
  static_assert(sizeof(Envelope) == sizeof(Dhcp6RelayHdr) + sizeof(Dhcp6OptionHdr));
  pkt.pushHeader<Envelope>() = {.header = {.msgType = Dhcp6MsgType::relayForw,
                                           .hopCount = U8(fromRelay ? rcvdHopCount + 1 : 0),
                                           .peerAddr = info.srcIp6Addr},
                                .relayMsg = {U16(Dhcp6OptType::relayMsg), U16(info.rcvdDhcpLen)}};
  if (!info.fromSnooping) addRemoteIdOptionInPkt(pkt, intf);

  const RelayForward request{info.packet, intf, msgType, *linkAddr};
  if (needsMac) {
    const auto vrfSm = dhcpVrfSmv6_.get(vrf);
    auto* learner = vrfSm ? vrfSm->clientLinkLayerSm() : nullptr;
    REFUSE_IF(!learner, 1, "VrfSm not initialized vrf: {}. Dropping packet.", vrf);
    if (!learner->updateDhcp6LinkLayerAddressOrCachePkt(key, request)) return true;
  }
  forwardReqHelper(request, *intfConfig, vrf, {info.srcVtepIp, info.srcVtepMac});
  return true;
}

/// Another relay's message is held to what a relay of ours would have made of it, at every depth:
/// each Relay-Forward carries a message, holds no more Relay-Forwards than its hop count says
/// relays have passed, and names a link that is not one of ours. A link address of ours would
/// have a server choose the subnet of one of our links for a host on another, as a giaddr of ours
/// would in DHCPv4. Only a global or unique local address names a link to a server: a link-local
/// one names none beyond its own, and every link may have fe80::1.
bool DhcpRelaySmv6::isSoundRelayForward(const Dhcp6Message& forward, const L3::VrfName& vrf) const {
  std::optional<Dhcp6Message> level = forward;
  // How many Relay-Forwards the levels above allow within this one.
  U8 allowed = kDhcp6HopCountLimit;
  for (unsigned depth = 0; level && level->msgType() == Dhcp6MsgType::relayForw; ++depth) {
    const Dhcp6RelayHdr& header = *level->relayHeader();
    REFUSE_IF(depth > 0 && allowed == 0, 1,
              "   Relay-Forward nested {} deep, deeper than its hop count allows. Dropping packet.",
              depth);
    allowed = std::min(depth > 0 ? U8(allowed - 1) : allowed, header.hopCount);
    REFUSE_IF(header.linkAddr.isGlobalUnicast() && in_.ownAddresses->has(vrf, header.linkAddr), 1,
              "   Relay-Forward names the link address {} of the switch in vrf {}. Dropping "
              "packet.",
              header.linkAddr, vrf);
    level = level->relayed();
    REFUSE_IF(!level, 1, "   Relay-Forward without a relay message. Dropping packet.");
  }
  return true;
}

void DhcpRelaySmv6::forwardCachedReq(const RelayForward& request) {
  if (const auto intfConfig = in_.dhcpRelayShadowConfig->intfConfig(request.intfId)) {
    return forwardReqHelper(request, *intfConfig, vrfNameFromIntfId(request.intfId), {});
  }
  TRACE(1, "   {} has lost its configuration. Dropping packet.", request.intfId);
  pkt6Dropped(*in_.counterStatus, request.rcvdMsgType, request.intfId);
}

/// In a format, %m is the switch's MAC address, %i the interface's number, %p its name, and %h the
/// host name. Only these three formats are known; any other means no option.
void DhcpRelaySmv6::addRemoteIdOptionInPkt(Pelko::Pkt& pkt, const Pelko::IntfId& intf) const {
  const auto append = [&](Fenna::ByteView interfacePart) {
    appendRemoteId(pkt, AgentBase::settings().enterpriseNumber,
                   in_.entityMibStatus->systemMacAddr(), interfacePart);
  };
  const std::string_view format = in_.dhcpRelayShadowConfig->remoteIdEncodingFormat();
  if (format == "%m:%i") {
    append(Pelko::Be<U64>(interfaceIdOf(intf)).bytes());
  } else if (format == "%m:%p") {
    append(Fenna::bytesOf(intf.stringValue()));
  } else if (format == "%m:%h:%p") {
    // Without the system's status the host name is empty.
    const std::string hostname = in_.sysNetStatus ? in_.sysNetStatus->hostname() : "";
    append(Fenna::bytesOf(':' + hostname + ':' + intf.stringValue()));
  }
}

}  // namespace Ip::Helper::DhcpRelay
