// All that differs between smart relay (DHCPv4) and all-subnets relay (DHCPv6): the settings, the
// host counts, and which of an interface's addresses are offered to clients, in which order.
//
// A gateway is the address that a relayed request carries: giaddr (RFC 2131, section 4.1) or the
// link-address (RFC 8415, section 9.1). The zero gateway means that there is none.
#pragma once

#include "DhcpRelay/common/Family.h"
#include "platform/dhcp/Dhcp6Duid.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

inline constexpr const char* kAllSubnetsTraceHandle = "DhcpRelayAllSubnets";

template <class Family>
struct Subnets;

/// Clients go from the primary address through the secondaries, ascending, and back.
template <>
struct Subnets<IPv4> {
  using ClientKey = Pelko::EthAddr;
  using Gateway = Pelko::IpAddrWithMask;
  static constexpr const char* kTraceHandle = kAllSubnetsTraceHandle;
  static constexpr auto setting = &IntfConfig::smartRelayAttr;
  static constexpr auto globalSetting = &Config::smartRelayGlobalAttr;
  static constexpr auto numHosts = &CounterStatus::numSmartRelayedHostsAttr;
  static constexpr auto numHostsMax = &CounterStatus::numSmartRelayedHostsMaxAttr;
  static constexpr auto addresses = &IpIntfStatus::activeSecondaryWithMaskAttr;

  static bool canFollow(const ClientKey& /*key*/) { return true; }
  static bool isCandidate(const Gateway& address) { return !address.address.isZero(); }
  static bool hasChoice(const IpIntfStatus& intf);
  static bool holds(const IpIntfStatus& intf, const Gateway& address);
  static Gateway firstGateway(const IpIntfStatus& intf);
  static Gateway nextGateway(const IpIntfStatus& intf, const Gateway& gateway);
};

/// Clients go through the global unicast addresses, ascending, and back.
template <>
struct Subnets<IPv6> {
  using ClientKey = Dhcp6DuidMacBindingKey;
  using Gateway = Pelko::Ip6AddrWithMask;
  static constexpr const char* kTraceHandle = kAllSubnetsTraceHandle;
  static constexpr auto setting = &IntfConfig::allSubnetsV6Attr;
  static constexpr auto globalSetting = &Config::allSubnetsV6GlobalAttr;
  static constexpr auto numHosts = &CounterStatus::numAllSubnetsHostsv6Attr;
  static constexpr auto numHostsMax = &CounterStatus::numAllSubnetsHostsv6MaxAttr;
  static constexpr auto addresses = &Ip6::IntfStatus::addrAttr;

  /// What RFC 8415, section 11.1, leaves for a DUID-EN's identifier. A state holds its key, so
  /// without this the maximum of hosts would not bound the memory that clients can claim.
  static constexpr std::size_t kMaxEntIdBytes = 124;

  static bool canFollow(const ClientKey& key) { return key.duid.entId.size() <= kMaxEntIdBytes; }
  static bool isCandidate(const Gateway& address) { return address.address.isGlobalUnicast(); }
  static bool hasChoice(const Ip6::IntfStatus& intf);
  static bool holds(const Ip6::IntfStatus& intf, const Gateway& address);
  static Gateway firstGateway(const Ip6::IntfStatus& intf);
  static Gateway nextGateway(const Ip6::IntfStatus& intf, const Gateway& gateway);
};

}  // namespace Ip::Helper::DhcpRelay
