// VXLAN tunnel interfaces (RFC 7348).
#pragma once

#include "platform/types/Interface.h"

namespace Vek {
class Place;
}  // namespace Vek

namespace Vxlan {

inline constexpr Pelko::Port kDefaultUdpPort = 4789;

/// A network identifier of 24 or 32 bits.
using VniExt = U32;
inline constexpr VniExt kInvalidVni = 0xffffffff;
inline constexpr VniExt kMaxVni24 = 0xffffff;

struct VniSourcePair {
  VniExt vni = 0;
  VEK_FIELDS(VniSourcePair, vni);
};

class VtiStatus : public Vek::Entity {
  VEK_MEMBER(VtiStatus, Pelko::IntfId, intfId);
  VEK_ATTR(Pelko::Port, udpPort, kDefaultUdpPort);
  VEK_RANGE(U8, ttl, 1, 255, 64);
  VEK_ATTR(bool, use32BitVni);
  VEK_MAP(Bridging::VlanId, VniSourcePair, vlanToVniMap);
  /// The virtual endpoint, which several switches share.
  VEK_ATTR(Pelko::IpAddr, vArpVtepAddr);
  VEK_ATTR(Pelko::Ip6Addr, vArpVtepAddr6);
  VEK_ATTR(Pelko::IpAddr, localVtepAddr);
  VEK_ATTR(Pelko::Ip6Addr, localVtepAddr6);
  VEK_ATTR(Interface::IntfOperStatus, operStatus, Interface::IntfOperStatus::up);
  // The relay reads ttl only when the interface comes up, which a new one is from the start.
  static constexpr bool kPublishedWhole = true;

  bool isUp() const { return operStatus() == Interface::IntfOperStatus::up; }

  /// Whether a packet to `destination` is this interface's: one to its local or its virtual
  /// endpoint or, if it has an endpoint of the family, to a multicast group, to which remote
  /// endpoints flood. The port is not looked at.
  bool endsAt(const Pelko::IpGenAddr& destination) const {
    if (destination.isV4()) return endsAt(destination.v4Addr(), localVtepAddr(), vArpVtepAddr());
    return destination.isV6() && endsAt(destination.v6Addr(), localVtepAddr6(), vArpVtepAddr6());
  }

 private:
  template <class Addr>
  static bool endsAt(const Addr& destination, const Addr& local, const Addr& shared) {
    const auto is = [&](const Addr& endpoint) {
      return !endpoint.isZero() && destination == endpoint;
    };
    return is(local) || is(shared) ||
           (destination.isMulticast() && !(local.isZero() && shared.isZero()));
  }
};

class VtiStatusDir : public Vek::Entity {
  VEK_ENTITY(VtiStatusDir);
  VEK_COLLECTION(Pelko::IntfId, VtiStatus, vtiStatus);

  /// Refuses a VNI that no frame can carry: the invalid one, and one of more than 24 bits on an
  /// interface that does not use 32.
  static void vekCheckWhole(const VtiStatusDir& dir, const Vek::Place& place);
};

}  // namespace Vxlan
