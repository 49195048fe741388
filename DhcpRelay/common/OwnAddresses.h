// The switch's own addresses, of both families, by VRF, with their subnets: any address of any
// routed interface, relaying or not, with its state. Kept from the notifications of the
// interfaces' addresses and VRFs, so that a packet path asks in O(log n), and walks no interface,
// whatever a sender makes it ask.
//
// An address is the switch's now while it can be used: its link is up and it is not tentative, and
// so its interface lists it among its active addresses. A subnet is the switch's while an
// interface of the VRF holds an address in it, usable or not: what guards the switch's subnets
// must not forget one while its link is down or its address waits for duplicate address detection.
//
// Several interfaces of a VRF may hold one address (a link-local one, say); it is the switch's
// until the last of them lets it go, and a subnet the same. An interface without a layer-3 status
// is in no VRF.
#pragma once

#include <map>
#include <set>

#include "DhcpRelay/common/Family.h"
#include "platform/net/PrefixIndex.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
class OwnAddressesOf;

/// A handler takes (VRF, subnet).
template <class Prefix>
class SubnetSignal : public Vek::Signal {
 public:
  using Signal::Signal;

  template <class Handler>
  static void invoke(Handler& handler, const void* key, const void* /*previous*/) {
    const auto& [vrf, subnet] = *static_cast<const Change*>(key);
    handler(vrf, subnet);
  }

 private:
  template <class>
  friend class OwnAddressesOf;
  using Change = std::pair<L3::VrfName, Prefix>;

  void announce(const Change& change) const { publish(&change, nullptr); }
};

/// One family's addresses.
template <class Family>
class OwnAddressesOf : public Vek::Reactor {
 public:
  using Addr = typename Family::Addr;
  using AddrWithMask = Pelko::AddrWithMask<Addr>;
  using Prefix = Pelko::PrefixOf<Addr>;
  using Status = typename Layer3<Family>::Status;
  using IntfStatus = typename Layer3<Family>::IntfStatus;

  /// Follows `status`, which may be empty.
  explicit OwnAddressesOf(Fenna::Ptr<const Status> status);

  /// Whether an interface of `vrf` holds `address`, and can use it now.
  bool has(const L3::VrfName& vrf, const Addr& address) const {
    const auto found = vrfs_.find(vrf);
    return found != vrfs_.end() && found->second.usable.contains(address);
  }
  /// A subnet of `vrf` that equals, covers or lies inside `prefix`.
  std::optional<Prefix> subnetMeeting(const L3::VrfName& vrf, const Prefix& prefix) const;
  /// How `intf` holds `address`; none when it does not.
  std::optional<Ip::AddressState> state(const Pelko::IntfId& intf,
                                        const AddrWithMask& address) const;

  /// A subnet has come to a VRF or left it. Announced once the index agrees with the
  /// notification that changed it; what the index finds at its start is not announced.
  SubnetSignal<Prefix> subnetAttr{this};

 private:
  /// The lists of an interface that name an address: its IPv4 primary and its secondaries apart,
  /// or its active IPv6 addresses; and the list of every address with its state.
  enum class Source : U8 { primary, active, configured };
  struct Held {
    Source source;
    AddrWithMask addr;
    auto operator<=>(const Held&) const = default;
  };
  struct Intf {
    Fenna::Ptr<const IntfStatus> status;
    L3::VrfName vrf;
    std::map<Held, Ip::AddressState> held;
    Vek::Watch reactions;
    Vek::Watch l3Status;
  };
  struct Vrf {
    /// How many interfaces can use each address.
    std::map<Addr, U32> usable;
    /// How many addresses each subnet has.
    Pelko::PrefixIndexOf<Addr, U32> subnets;
  };

  void handleIntf(const Pelko::IntfId& intf);
  void follow(const Pelko::IntfId& intf, Intf& entry);
  void handleL3Status(Intf& entry);
  void handleVrf(Intf& entry);
  /// Makes the index agree with the interface about one address of one list.
  void sync(Intf& entry, const Held& held, bool present, const Ip::AddressState& state = {});
  void enter(const L3::VrfName& vrf, const Held& held);
  void leave(const L3::VrfName& vrf, const Held& held);
  void leaveAll(Intf& entry);
  /// Announces the subnets that have come or gone.
  void announce();

  Fenna::Ptr<const Status> status_;
  std::map<Pelko::IntfId, Intf> intfs_;
  std::map<L3::VrfName, Vrf> vrfs_;
  std::set<std::pair<L3::VrfName, Prefix>> changedSubnets_;
};

/// Both families, in one place for the relays, snooping and the guard of delegated routes.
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

  const Fenna::Ptr<OwnAddressesOf<IPv4>>& v4() const { return v4_.ptr(); }
  const Fenna::Ptr<OwnAddressesOf<IPv6>>& v6() const { return v6_.ptr(); }

 private:
  Vek::Owned<OwnAddressesOf<IPv4>> v4_;
  Vek::Owned<OwnAddressesOf<IPv6>> v6_;
};

}  // namespace Ip::Helper::DhcpRelay
