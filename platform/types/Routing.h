// Route inputs: the IPv6 routes that the agent asks for. The host keeps one directory of inputs
// for each VRF at "routing6/vrf/input", and makes kernel routes of what it finds in them.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Routing {

using RouteKey = Pelko::Ip6Prefix;
using RoutePreference = U8;

struct Via {
  Pelko::Ip6Addr hop;
  /// Empty unless the next hop is link-local.
  Pelko::IntfId intfId;
  VEK_FIELDS(Via, hop, intfId);
};

/// The routes of one source in one VRF. A route is a plain value with a single next hop: it is
/// never seen half written, and writing it again unchanged is silent.
class RouteInput : public Vek::Entity {
  VEK_ENTITY(RouteInput);
  VEK_ATTR(U8, routingProto);
  VEK_ATTR(RoutePreference, defaultPreference);
  VEK_ATTR(Fenna::String, showIpRouteKey);
  VEK_ATTR(Fenna::String, redistributeName);
  /// Set last, once the four above hold the source's values.
  VEK_ATTR(bool, nonDefaultVal);
  VEK_MAP(RouteKey, Via, route);
};

/// One VRF's inputs, by the name of their source.
using VrfRouteInputs = Vek::Dir<RouteInput>;

/// The source of the relay's routes. The host knows its kernel routes again by the two numbers.
inline constexpr const char* kDhcpInputName = "dhcp";
inline constexpr U8 kDhcpRoutingProto = 16;
inline constexpr RoutePreference kDhcpPreference = 19;

/// The sources that are running, and so keep their inputs up to date.
class VrfRouteInputSync : public Vek::Entity {
  VEK_ENTITY(VrfRouteInputSync);
  VEK_SET(Fenna::String, source);
};

}  // namespace Routing
