// The relay's configuration and its counter commands, as an operator writes them.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Ip::Helper::DhcpRelay {

/// A server by address. Without a source, `srcIntf` is empty and `srcIp` of no family.
struct VrfIpSrcIntfSrcIp {
  L3::VrfName vrf = L3::VrfName::defaultVrf();
  Pelko::IpGenAddr ip;
  Pelko::IntfId srcIntf;
  Pelko::IpGenAddr srcIp;
  VEK_FIELDS(VrfIpSrcIntfSrcIp, vrf, ip, srcIntf, srcIp);
};

/// A DHCPv4 server by name.
struct VrfHostnameSrcIntfSrcIp {
  L3::VrfName vrf = L3::VrfName::defaultVrf();
  Fenna::String hostname;
  Pelko::IntfId srcIntf;
  Pelko::IpGenAddr srcIp;
  VEK_FIELDS(VrfHostnameSrcIntfSrcIp, vrf, hostname, srcIntf, srcIp);
};

/// Why a server's address can name no server, or null: it is unspecified, loopback, the limited
/// broadcast address or IPv4 multicast; or it is link-scoped IPv6 (unicast or multicast) without
/// an interface to reach it by. Global addresses and wider-scoped multicast groups, such as the
/// site-scoped All_DHCP_Servers, pass. Configured addresses and a host name's answers share it.
/// `ofIp` puts the attribute's name in front: "ip is ...".
inline const char* whyNoServer(const Pelko::IpGenAddr& address, bool hasIntf, bool ofIp = false) {
  const auto cause = [ofIp](const char* bare, const char* named) { return ofIp ? named : bare; };
  if (address.isZero()) {
    return cause("is unspecified, and names no server", "ip is unspecified, and names no server");
  }
  const bool loopback =
      address.isV4() ? address.v4Addr().bytes[0] == 127 : address.v6Addr().isLoopback();
  if (loopback) {
    return cause("is a loopback address, and names no server",
                 "ip is a loopback address, and names no server");
  }
  if (address.isV4() && address.v4Addr().isBroadcast()) {
    return cause("is the limited broadcast address, and names no server",
                 "ip is the limited broadcast address, and names no server");
  }
  if (address.isV4() && address.v4Addr().isMulticast()) {
    return cause("is an IPv4 multicast address, and names no server",
                 "ip is an IPv4 multicast address, and names no server");
  }
  constexpr U8 kLinkScope = 2;
  const bool linkScoped =
      address.isV6() &&
      (address.v6Addr().isLinkLocal() ||
       (address.v6Addr().isMulticast() && (address.v6Addr().bytes[1] & 0xf) <= kLinkScope));
  if (linkScoped && !hasIntf) {
    return cause("is link-scoped, and names a server only with srcIntf",
                 "ip is link-scoped, and names a server only with srcIntf");
  }
  return nullptr;
}

/// What every server entry needs, whatever names the server.
template <class Server>
const char* checkServerEntry(const Server& server, bool v6) {
  if (server.vrf.empty()) return "vrf must not be empty";
  if (v6 ? server.srcIp.isV4() : server.srcIp.isV6()) {
    return v6 ? "srcIp must be an IPv6 address" : "srcIp must be an IPv4 address";
  }
  return nullptr;
}

inline const char* checkServerAddress(const VrfIpSrcIntfSrcIp& server, bool v6) {
  if (v6 ? !server.ip.isV6() : !server.ip.isV4()) {
    return v6 ? "ip must be an IPv6 address" : "ip must be an IPv4 address";
  }
  if (const char* cause = checkServerEntry(server, v6)) return cause;
  return whyNoServer(server.ip, !server.srcIntf.empty(), true);
}

inline const char* checkServerIp(const VrfIpSrcIntfSrcIp& server) {
  return checkServerAddress(server, false);
}

inline const char* checkServerIp6(const VrfIpSrcIntfSrcIp& server) {
  return checkServerAddress(server, true);
}

inline const char* checkServerHostname(const VrfHostnameSrcIntfSrcIp& server) {
  if (server.hostname.empty()) return "hostname is required";
  return checkServerEntry(server, false);
}

inline const char* checkRemoteDevice(const Pelko::IpGenAddr& address) {
  return address.empty() ? "an IP address is required" : nullptr;
}

/// `global` follows smartRelayGlobal or allSubnetsV6Global.
VEK_ENUM(SmartRelayEnabled, global, on, off);

/// Which bindings get routes: none, delegated prefixes (IA_PD), addresses (IA_NA), or both.
VEK_ENUM(Dhcp6RouteType, off, pd, na, all);

class IntfConfig : public Vek::Entity {
  VEK_MEMBER(IntfConfig, Pelko::IntfId, intfId);
  VEK_SET(VrfIpSrcIntfSrcIp, serverIp, .checkKey = checkServerIp);
  /// The value is the link address to use, or ::.
  VEK_MAP(VrfIpSrcIntfSrcIp, Pelko::Ip6Addr, serverIp6, "linkAddr", checkServerIp6);
  VEK_SET(VrfHostnameSrcIntfSrcIp, serverHostname, .checkKey = checkServerHostname);
  VEK_ATTR(Fenna::String, circuitId, intfId().stringValue());
  VEK_ATTR(Fenna::String, remoteId);
  VEK_ATTR(SmartRelayEnabled, smartRelay);
  VEK_ATTR(SmartRelayEnabled, allSubnetsV6);
  VEK_ATTR(Dhcp6RouteType, route6Install);
  /// A command: each change clears the interface's bindings.
  VEK_ATTR(U8, clearAllPrefixBinding);
  VEK_SET(Pelko::Ip6Addr, ccapCores);
  VEK_ATTR(bool, disabledV4);
  VEK_ATTR(bool, disabledV6);
};

/// A device with which bindings are exchanged.
class RemoteDeviceConfig : public Vek::Entity {
  VEK_MEMBER(RemoteDeviceConfig, Pelko::IpGenAddr, address);
  VEK_RANGE(Pelko::Port, port, 1, 65535, 50547);
  // The listener takes the port that it sees first, so it must never see the default by accident.
  static constexpr bool kPublishedWhole = true;
};

class Config : public Vek::Entity {
  VEK_ENTITY(Config);

  // Global mode: servers for every interface that has none of its own, and their switches.
  VEK_SET(VrfIpSrcIntfSrcIp, serverIpGlobal, .checkKey = checkServerIp);
  VEK_MAP(VrfIpSrcIntfSrcIp, Pelko::Ip6Addr, serverIp6Global, "linkAddr", checkServerIp6);
  VEK_SET(VrfHostnameSrcIntfSrcIp, serverHostnameGlobal, .checkKey = checkServerHostname);
  VEK_ATTR(bool, tunnelReqDisable);
  VEK_ATTR(bool, tunnelReply);
  VEK_ATTR(bool, mlagPeerLinkReqDisable);
  VEK_SET(Bridging::VlanId, reqFloodDisableVlan);
  VEK_ATTR(bool, vssControlDisable);
  VEK_ATTR(bool, crossVrfServerIdPreserve);
  VEK_ATTR(bool, pdRoutesPersistenceEnabled, true);

  VEK_COLLECTION(Pelko::IpGenAddr, RemoteDeviceConfig, remoteDeviceConfig, nullptr,
                 checkRemoteDevice);
  /// How long a change of a binding may wait before it is stored.
  VEK_ATTR(Fenna::Duration, interval, 1.0);
  VEK_COLLECTION(Pelko::IntfId, IntfConfig, intfConfig);

  VEK_ATTR(bool, circuitIdOptOn);
  VEK_ATTR(bool, informationOptOn);
  VEK_ATTR(bool, clientLinkLayerAddrOptOn);
  VEK_ATTR(Fenna::String, remoteIdEncodingFormat);
  VEK_ATTR(Fenna::String, remoteIdEncodingFormatV4);
  VEK_ATTR(Fenna::String, circuitIdEncodingFormat, "%p");
  VEK_ATTR(bool, vendorSpecificSubOptOn);
  VEK_ATTR(bool, alwaysOn);
  VEK_ATTR(bool, smartRelayGlobal);
  VEK_ATTR(bool, allSubnetsV6Global);
  VEK_RANGE(U8, dscpV4, 0, 63);
  VEK_RANGE(U8, dscpV6, 0, 63);

  // A command: each change of clearPrefixBinding clears what the three before it select.
  VEK_ATTR(bool, clearPrefixBindingSpecified);
  VEK_ATTR(Pelko::Ip6Prefix, clearThisPrefixBinding);
  VEK_ATTR(L3::VrfName, clearThisPrefixBindingVrf, "default");
  VEK_ATTR(U8, clearPrefixBinding);
};

/// Each change is one request, whatever the value: a running number or a time stamp serves.
using Request = double;

class IntfCounterConfig : public Vek::Entity {
  VEK_MEMBER(IntfCounterConfig, Pelko::IntfId, intfId);
  VEK_ATTR(Request, resetCountersRequest);
};

class CounterConfig : public Vek::Entity {
  VEK_ENTITY(CounterConfig);
  VEK_COLLECTION(Pelko::IntfId, IntfCounterConfig, intfConfig);
  VEK_ATTR(Request, resetAllCountersRequest);
  /// On the clock of Vek::System::currentTime.
  VEK_ATTR(Fenna::Duration, counterUpdateRequestTime);
};

}  // namespace Ip::Helper::DhcpRelay
