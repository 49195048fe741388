// The switch's own addresses, of both families, by VRF: any address of any routed interface,
// relaying or not. Kept from the notifications of the interfaces' addresses and VRFs, so that a
// packet path asks in O(log n), and walks no interface, whatever a sender makes it ask.
//
// Several interfaces of a VRF may hold one address (a link-local one, say); it is the switch's
// until the last of them lets it go. An interface without a layer-3 status is in no VRF.
#pragma once

#include <map>
#include <set>

#include "DhcpRelay/common/Family.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

/// One family's addresses.
template <class Family>
class OwnAddressesOf : public Vek::Reactor {
 public:
  using Addr = typename Family::Addr;
  using Status = typename Layer3<Family>::Status;
  using IntfStatus = typename Layer3<Family>::IntfStatus;

  /// Follows `status`, which may be empty.
  explicit OwnAddressesOf(Fenna::Ptr<const Status> status);

  bool has(const L3::VrfName& vrf, const Addr& address) const {
    return holders_.contains({address, vrf});
  }

 private:
  /// An address as an interface holds it; an IPv4 primary apart from an equal secondary.
  struct Held {
    bool primary = false;
    Pelko::AddrWithMask<Addr> addr;
    auto operator<=>(const Held&) const = default;
  };
  struct Intf {
    Fenna::Ptr<const IntfStatus> status;
    L3::VrfName vrf;
    std::set<Held> held;
    Vek::Watch reactions;
    Vek::Watch l3Status;
  };

  void handleIntf(const Pelko::IntfId& intf);
  void follow(const Pelko::IntfId& intf, Intf& entry);
  void handleL3Status(Intf& entry);
  void handleVrf(Intf& entry);
  /// Makes the index agree with the interface about one address.
  void sync(Intf& entry, const Held& held, bool present);
  void enter(const L3::VrfName& vrf, const Addr& address);
  void leave(const L3::VrfName& vrf, const Addr& address);
  void leaveAll(Intf& entry);

  Fenna::Ptr<const Status> status_;
  std::map<Pelko::IntfId, Intf> intfs_;
  /// How many interfaces' addresses each is.
  std::map<std::pair<Addr, L3::VrfName>, U32> holders_;
};

/// Both families, in one place for the relays and snooping.
class OwnAddresses : public Vek::Reactor {
 public:
  OwnAddresses(Fenna::Ptr<const Ip::Status> ipStatus, Fenna::Ptr<const Ip6::Status> ip6Status) {
    v4_.emplace(std::move(ipStatus));
    v6_.emplace(std::move(ip6Status));
  }

  bool has(const L3::VrfName& vrf, const Pelko::IpAddr& address) const {
    return v4_->has(vrf, address);
  }
  bool has(const L3::VrfName& vrf, const Pelko::Ip6Addr& address) const {
    return v6_->has(vrf, address);
  }
  /// False for an address of no family.
  bool has(const L3::VrfName& vrf, const Pelko::IpGenAddr& address) const {
    return address.isV4() ? has(vrf, address.v4Addr())
                          : address.isV6() && has(vrf, address.v6Addr());
  }

 private:
  Vek::Owned<OwnAddressesOf<IPv4>> v4_;
  Vek::Owned<OwnAddressesOf<IPv6>> v6_;
};

}  // namespace Ip::Helper::DhcpRelay
