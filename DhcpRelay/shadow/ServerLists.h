// The three kinds of server list, each of which exists per interface and globally.
#pragma once

#include "DhcpRelay/common/Family.h"

namespace Ip::Helper::DhcpRelay {

struct ServerIpList {
  using Family = IPv4;
  using Key = VrfIpSrcIntfSrcIp;
  static constexpr const char* kName = "serverIp";
  static constexpr const char* kShortName = kName;
  static constexpr auto ofIntf = &IntfConfig::serverIpAttr;
  static constexpr auto global = &Config::serverIpGlobalAttr;
  static constexpr auto server = &Key::ip;
};

struct ServerHostnameList {
  using Family = IPv4;
  using Key = VrfHostnameSrcIntfSrcIp;
  static constexpr const char* kName = "serverHostname";
  static constexpr const char* kShortName = "hostname";
  static constexpr auto ofIntf = &IntfConfig::serverHostnameAttr;
  static constexpr auto global = &Config::serverHostnameGlobalAttr;
  static constexpr auto server = &Key::hostname;
};

struct ServerIp6List {
  using Family = IPv6;
  using Key = VrfIpSrcIntfSrcIp;
  static constexpr const char* kName = "serverIp6";
  static constexpr const char* kShortName = kName;
  static constexpr auto ofIntf = &IntfConfig::serverIp6Attr;
  static constexpr auto global = &Config::serverIp6GlobalAttr;
  static constexpr auto server = &Key::ip;
};

/// Calls `visit` with a value of each list type of the family.
template <class Family>
void forEachServerList(auto visit) {
  if constexpr (kIsV4<Family>) {
    visit(ServerIpList{});
    visit(ServerHostnameList{});
  } else {
    visit(ServerIp6List{});
  }
}

template <class Family>
void removeServers(IntfConfig& config) {
  forEachServerList<Family>([&]<class List>(List) { (config.*List::ofIntf).delAll(); });
}

/// The value of an entry that is present: one whose value is false is not.
template <class K, class V>
std::optional<V> presentEntry(const Vek::Map<K, V>& list, const K& key) {
  const V* value = list.get().find(key);
  if constexpr (std::same_as<V, bool>) {
    if (value && !*value) return std::nullopt;
  }
  return value ? std::optional(*value) : std::nullopt;
}

}  // namespace Ip::Helper::DhcpRelay
