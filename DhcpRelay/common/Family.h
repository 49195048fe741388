// What differs between DHCPv4 and DHCPv6 in the relay's entities, for code that is written once
// as a template over Pelko::Traits::IPv4 or IPv6.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace Ip::Helper::DhcpRelay {

using Pelko::Traits::IPv4;
using Pelko::Traits::IPv6;

// Whatever is not exactly IPv4 is treated as IPv6 where this chooses between two values, as in
// PerFamily.
template <class Family>
inline constexpr bool kIsV4 = std::same_as<Family, IPv4>;

/// One value for each family.
template <class T>
struct PerFamily {
  T v4;
  T v6;

  template <class Family>
  const T& of() const {
    return kIsV4<Family> ? v4 : v6;
  }
};

// Left without a definition, so that using it with a type other than the two families below fails
// to compile.
template <class Family>
struct Relay;

template <>
struct Relay<IPv4> {
  static constexpr const char* kName = "IPv4";
  static constexpr const char* kSuffix = "V4";
  // Pointers to members: a template applies them to an entity with `.*` and so reads the attribute
  // of its own family.
  static constexpr auto disabled = &IntfConfig::disabledV4Attr;
  static constexpr auto hasServerGlobal = &Status::hasIPv4ServerGlobalAttr;
  static constexpr auto usingGlobalModeServers = &IntfStatus::usingGlobalModeServersV4Attr;

  static bool hasServers(const IntfConfig& config) {
    // A host name alone is enough; no address need be configured.
    return !config.serverIp().empty() || !config.serverHostname().empty();
  }
  static bool hasGlobalServers(const Config& config) {
    return !config.serverIpGlobal().empty() || !config.serverHostnameGlobal().empty();
  }
};

template <>
struct Relay<IPv6> {
  static constexpr const char* kName = "IPv6";
  static constexpr const char* kSuffix = "V6";
  static constexpr auto disabled = &IntfConfig::disabledV6Attr;
  static constexpr auto hasServerGlobal = &Status::hasIPv6ServerGlobalAttr;
  static constexpr auto usingGlobalModeServers = &IntfStatus::usingGlobalModeServersV6Attr;

  // Looks at addresses alone, where IPv4 also accepts host names.
  static bool hasServers(const IntfConfig& config) { return !config.serverIp6().empty(); }
  static bool hasGlobalServers(const Config& config) { return !config.serverIp6Global().empty(); }
};

}  // namespace Ip::Helper::DhcpRelay
