// What differs between DHCPv4 and DHCPv6 snooping, for the machines that are written once.
#pragma once

#include "DhcpRelay/snooping/Predicates.h"
#include "DhcpRelay/snooping/RootInputs.h"

namespace Bridging::DhcpSnooping {

// Declarations are enough here, because the traits below only give the two machines a common
// alias; code that creates one through the alias needs its full definition.
class ControlSm;
class Dhcp6ControlSm;

using RelayStatus = Ip::Helper::DhcpRelay::Status;

// The primary template has no body, so using it with a type other than the two specialised below
// fails to compile.
template <class Family>
struct Snooping;

// Shared code names the family once and picks its objects through member pointers:
// `in.*Snooping<IPv4>::config` gives `dhcpSnoopingConfig`, and the same expression with `IPv6`
// gives `dhcp6SnoopingConfig`. A member that shared code uses must therefore have the same name in
// both specialisations.
template <>
struct Snooping<IPv4> {
  using Other = IPv6;
  using Config = DhcpSnooping::Config;
  using ControlSm = DhcpSnooping::ControlSm;
  static constexpr const char* kName = "DhcpV4";
  static constexpr const char* kShortName = "Dhcp";
  static constexpr const char* kStatusName = "Status";

  static constexpr auto config = &RootInputs::dhcpSnoopingConfig;
  static constexpr auto counterConfig = &RootInputs::dhcpSnoopingCounterConfig;
  static constexpr auto status = &RootInputs::dhcpSnoopingStatus;
  static constexpr auto packetQueues = &RootInputs::dhcpPacketQueues;
  static constexpr auto hwStatusDir = &RootInputs::hwDhcpSnoopingStatusDir;
  static constexpr auto trapStatus = &RootInputs::dhcpTrapStatus;
  static constexpr auto intfCollection = &RootInputs::intfCollectionv4;

  // Unlike the pointers above, these lead into other classes than `RootInputs`, so the caller must
  // first have the object that holds the attribute.
  static constexpr auto optionEnabled = &Config::informationOptionEnabledAttr;
  static constexpr auto serverSnoopingEnabled = &DhcpServer::VrfStatusDir::snoopingEnabledV4Attr;
  static constexpr auto serverInterfaces = &DhcpServer::Config::interfacesIpv4Attr;
  static constexpr auto runnable = &RelayStatus::dhcp4SnoopingRunnableAttr;
  static constexpr auto runControl = &RelayStatus::dhcpSnoopingRunControlV4Attr;
};

template <>
struct Snooping<IPv6> {
  using Other = IPv4;
  using Config = Dhcp6Config;
  using ControlSm = Dhcp6ControlSm;
  static constexpr const char* kName = "DhcpV6";
  static constexpr const char* kShortName = "DHCP6";
  static constexpr const char* kStatusName = "dhcp6SnoopingStatus";

  static constexpr auto config = &RootInputs::dhcp6SnoopingConfig;
  static constexpr auto counterConfig = &RootInputs::dhcp6SnoopingCounterConfig;
  static constexpr auto status = &RootInputs::dhcp6SnoopingStatus;
  static constexpr auto packetQueues = &RootInputs::dhcp6PacketQueues;
  static constexpr auto hwStatusDir = &RootInputs::hwDhcp6SnoopingStatusDir;
  static constexpr auto trapStatus = &RootInputs::dhcp6TrapStatus;
  static constexpr auto intfCollection = &RootInputs::intfCollectionv6;

  // The option switch is a different attribute in each family: the remote ID here, the information
  // option for DHCPv4.
  static constexpr auto optionEnabled = &Config::remoteIdOptionEnabledAttr;
  static constexpr auto serverSnoopingEnabled = &DhcpServer::VrfStatusDir::snoopingEnabledV6Attr;
  static constexpr auto serverInterfaces = &DhcpServer::Config::interfacesIpv6Attr;
  static constexpr auto runnable = &RelayStatus::dhcp6SnoopingRunnableAttr;
  static constexpr auto runControl = &RelayStatus::dhcpSnoopingRunControlV6Attr;
};

/// The switch's own server asks for snooping.
template <class Family>
bool serverSnoopingEnabled(const RootInputs& in) {
  // The outer parentheses are needed, since `.get()` binds tighter than `.*` and would otherwise
  // apply to the member pointer.
  return ((*in.dhcpServerVrfStatus).*Snooping<Family>::serverSnoopingEnabled).get();
}

template <class Family>
bool profilingEnabled(const RootInputs& in) {
  // For DHCPv6 the test stops at `kIsV4`, so the profiling input is not read; for DHCPv4 it must
  // be set.
  return kIsV4<Family> && in.dot1xProfilingDhcpInput->profilingEnabled();
}

template <class Family>
bool snoopingBridgingEnabled(const RootInputs& in) {
  return kIsV4<Family> && in.dhcpSnoopingConfig->snoopingBridgingEnabled();
}

}  // namespace Bridging::DhcpSnooping
