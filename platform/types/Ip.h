// Layer 3: the VRF and the addresses of each routed interface, for both families.
//
// An interface has a status of each family for as long as it is routed, with or without addresses.
// It is listed under its VRF only while it has an address of the family. Its active addresses are
// those that can be used now: its link is up and they are not tentative. Beside them it lists
// every address that it holds, usable or not, each with its state.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace L3::Intf {

class Status : public Vek::Entity {
  VEK_MEMBER(Status, Pelko::IntfId, intfId);
  VEK_ATTR(VrfName, vrf);
};

/// The VRF of the interface whose layer 3 status this is; the empty name without one.
inline const VrfName& vrfOf(const Fenna::Ptr<const Status>& status) {
  static const VrfName none;
  return status ? status->vrf() : none;
}

}  // namespace L3::Intf

namespace Ip {

/// An address as an interface holds it. It can be used while its link is up and it is not
/// tentative.
struct AddressState {
  bool linkUp = false;
  /// Duplicate address detection has not passed, or has failed.
  bool tentative = false;
  bool deprecated = false;
  VEK_FIELDS(AddressState, linkUp, tentative, deprecated);
};

class IpIntfStatus : public Vek::Entity {
  VEK_MEMBER(IpIntfStatus, Pelko::IntfId, intfId);
  VEK_ATTR(Fenna::Ptr<const L3::Intf::Status>, l3Status);
  /// The primary address; 0.0.0.0/0 when there is none.
  VEK_ATTR(Pelko::IpAddrWithMask, activeAddrWithMask);
  VEK_SET(Pelko::IpAddrWithMask, activeSecondaryWithMask);
  /// Every address, active or not.
  VEK_MAP(Pelko::IpAddrWithMask, AddressState, configuredAddr);
  VEK_ATTR(bool, useVirtualRouterMac);

  const L3::VrfName& vrf() const { return L3::Intf::vrfOf(l3Status()); }
};

class VrfIpIntfStatus : public Vek::Entity {
  VEK_MEMBER(VrfIpIntfStatus, L3::VrfName, vrfName);
  VEK_MAP(Pelko::IntfId, Fenna::Ptr<const IpIntfStatus>, ipIntfStatus);
};

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_COLLECTION(Pelko::IntfId, IpIntfStatus, ipIntfStatus);
  VEK_COLLECTION(L3::VrfName, VrfIpIntfStatus, vrfIpIntfStatus);
};

VEK_ENUM(VrfState, inactive, active);

class VrfStatusLocal : public Vek::Entity {
  VEK_MEMBER(VrfStatusLocal, L3::VrfName, vrfName);
  VEK_ATTR(Pelko::NamespaceName, networkNamespace);
  VEK_ATTR(VrfState, state);
};

/// Lists "default" too.
class AllVrfStatusLocal : public Vek::Entity {
  VEK_ENTITY(AllVrfStatusLocal);
  VEK_COLLECTION(L3::VrfName, VrfStatusLocal, vrf);
};

}  // namespace Ip

namespace Ip6 {

struct AddressInfo {
  bool deprecated = false;
  VEK_FIELDS(AddressInfo, deprecated);
};

class IntfStatus : public Vek::Entity {
  VEK_MEMBER(IntfStatus, Pelko::IntfId, intfId);
  VEK_ATTR(Fenna::Ptr<const L3::Intf::Status>, l3Status);
  /// Link-local addresses included.
  VEK_MAP(Pelko::Ip6AddrWithMask, AddressInfo, addr);
  /// Every address, active or not.
  VEK_MAP(Pelko::Ip6AddrWithMask, Ip::AddressState, configuredAddr);

  const L3::VrfName& vrf() const { return L3::Intf::vrfOf(l3Status()); }
  /// As RFC 6724 selects it; :: when no address of the interface can reach that far.
  Pelko::Ip6Addr sourceAddressForDestination(const Pelko::Ip6Addr& destination) const;
};

class VrfIp6IntfStatus : public Vek::Entity {
  VEK_MEMBER(VrfIp6IntfStatus, L3::VrfName, vrfName);
  VEK_MAP(Pelko::IntfId, Fenna::Ptr<const IntfStatus>, ip6IntfStatus);
};

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_COLLECTION(Pelko::IntfId, IntfStatus, intf);
  VEK_COLLECTION(L3::VrfName, VrfIp6IntfStatus, vrfIp6IntfStatus);
};

struct IntfAddrInfo {
  Pelko::IntfId intfId;
  Pelko::Ip6Addr addr;
  VEK_FIELDS(IntfAddrInfo, intfId, addr);
};

/// The groups that an application has joined, and where.
class MulticastGroupsForApplications : public Vek::Entity {
  VEK_ENTITY(MulticastGroupsForApplications);
  VEK_SET(IntfAddrInfo, mcaddr);
};

}  // namespace Ip6

namespace Ip {

/// Where a family keeps what both have, for code that is written once.
template <class Family>
struct Layer3;

template <>
struct Layer3<Pelko::Traits::IPv4> {
  using Status = Ip::Status;
  using IntfStatus = IpIntfStatus;
  static constexpr auto intfStatus = &Status::ipIntfStatusAttr;
  static constexpr auto configuredAddr = &IntfStatus::configuredAddrAttr;
  static constexpr auto vrfStatus = &Status::vrfIpIntfStatusAttr;
  static constexpr auto intfsInVrf = &VrfIpIntfStatus::ipIntfStatusAttr;
};

template <>
struct Layer3<Pelko::Traits::IPv6> {
  using Status = Ip6::Status;
  using IntfStatus = Ip6::IntfStatus;
  static constexpr auto intfStatus = &Status::intfAttr;
  static constexpr auto configuredAddr = &IntfStatus::configuredAddrAttr;
  static constexpr auto vrfStatus = &Status::vrfIp6IntfStatusAttr;
  static constexpr auto intfsInVrf = &Ip6::VrfIp6IntfStatus::ip6IntfStatusAttr;
};

}  // namespace Ip
