// The link-address of a Relay-Forward, from which a server picks the client's subnet: the choice of
// all-subnets relay, else the interface's global address, else its link-local one.
#include "DhcpRelay/v6/DhcpRelaySmv6.h"
#include "platform/dhcp/Dhcp6Ia.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::Dhcp6MsgType;

// Only these four take part in all-subnets relay; others, such as Release or Information-Request,
// get the interface's default link address.
bool isForAllSubnets(Dhcp6MsgType type) {
  return type == Dhcp6MsgType::solicit || type == Dhcp6MsgType::request ||
         type == Dhcp6MsgType::renew || type == Dhcp6MsgType::rebind;
}

/// Zero when the machine has no address for the client.
Pelko::Ip6AddrWithMask allSubnetsRequest(DhcpRelayAllSubnetsIntfSmv6& sm,
                                         const Dhcp6DuidMacBindingKey& key,
                                         const DhcpLib::Dhcp6Message& message) {
  TRACE(3, " client being serviced by all subnets: {}", key);
  // A Solicit is answered from the client's key alone, whatever address it may hint at.
  if (message.msgType() == Dhcp6MsgType::solicit) return sm.getGatewayIpForDiscoverPkt(key);
  const Pelko::Ip6Addr iaAddr = getIanaAddr(message);
  if (!iaAddr.isZero()) TRACE(3, "IA Address Option: {}", iaAddr);
  // Renew and Rebind go on even when iaAddr is zero; only a Request insists on an address.
  if (message.msgType() != Dhcp6MsgType::request) return sm.getGatewayIpForRenewPkt(key, iaAddr);

  TRACE(3, " received a DHCP Request packet from client {}", key);
  // This does not drop the message: the zero result makes the caller fall back on the default link
  // address.
  REFUSE_IF(iaAddr.isZero(), 3, " No IA_NA found for {}", key);
  return sm.getLongestMatchingPrefix(iaAddr);
}

}  // namespace

std::optional<Pelko::Ip6Addr> DhcpRelaySmv6::getSubnetIp6Addr(const Pelko::IntfId& intf,
                                                              const Dhcp6Message& message) {
  const Ip6Addr global = getIntfIpAddr(intf, &Ip6Addr::isGlobalUnicast);
  auto* smartRelaySm = allSubnetsSm_->smartRelaySm(intf);
  if (smartRelaySm && isForAllSubnets(message.msgType())) {
    const Dhcp6DuidMacBindingKey key = getClientKey(message);
    // The machine knows clients by this key, so a message without a DUID is dropped and does not
    // get the default address.
    REFUSE_IF(key.empty(), 1, "DUID not found. Drop the packet");
    const auto gateway = allSubnetsRequest(*smartRelaySm, key, message);
    if (!gateway.address.isZero()) {
      TRACE(3, " handled all subnets request for {} using link address: {}", key, gateway);
      return gateway.address;
    }
    TRACE(3, " could not handle all subnets request for {}, using default link address: {}", key,
          global);
  }

  // An interface with 2001:db8::1 and fe80::1 gives 2001:db8::1; with fe80::1 alone it gives that.
  const Ip6Addr linkAddr = global.isZero() ? getIntfIpAddr(intf, &Ip6Addr::isLinkLocal) : global;
  // With neither address a server could not tell the client's link, so there is no result and the
  // message is not relayed.
  if (linkAddr.isZero()) return std::nullopt;
  return linkAddr;
}

}  // namespace Ip::Helper::DhcpRelay
