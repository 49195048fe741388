// What no route of a delegated prefix may meet, in each VRF: the subnets of the switch's
// interfaces, and the addresses of the DHCPv6 servers and remote devices that it reaches there. A
// route over one of them would take its traffic from the switch; over a server, the relay's own
// requests would go to the client, and the client could answer in the server's place.
//
// It is kept from the notifications of addresses, VRFs and configuration, so that a Reply costs a
// few ordered lookups, however many interfaces the VRF has.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>

#include "DhcpRelay/delegation/DelegationInputs.h"

namespace Ip::Helper::DhcpRelay {

class RouteGuard : public Vek::Reactor {
 public:
  enum class Kind : U8 { subnet, server, remoteDevice };

  struct Meeting {
    Kind kind;
    /// A subnet, or a server's or device's address as a /128.
    Pelko::Ip6Prefix guarded;
  };

  /// `in` must outlive the guard. What it finds now is taken in silently.
  explicit RouteGuard(const DelegationInputs& in);

  /// Something guarded that `prefix` equals, covers or lies inside in `vrf`; a subnet before a
  /// server or device. With `subnets` false, only servers and devices count.
  std::optional<Meeting> meeting(const Pelko::Ip6Prefix& prefix, const L3::VrfName& vrf,
                                 bool subnets = true) const;

  /// Called when something guarded comes to a VRF or leaves it.
  std::function<void(const L3::VrfName&, const Pelko::Ip6Prefix&)> onChange;

 private:
  static constexpr std::size_t kKinds = 3;
  using Entry = std::pair<L3::VrfName, Pelko::Ip6Prefix>;
  using Entries = std::set<Entry>;

  /// The guarded prefixes of one kind in one VRF, each with its number of sources, and the
  /// lengths in use.
  struct Index {
    std::map<Pelko::Ip6Prefix, U32> prefixes;
    std::map<U8, U32> lengths;

    std::optional<Pelko::Ip6Prefix> meeting(const Pelko::Ip6Prefix& prefix) const;
    bool empty() const { return prefixes.empty(); }
  };
  using Indexes = std::array<Index, kKinds>;

  void handleIntf(const Pelko::IntfId& intf);
  void handleIntfConfig(const Pelko::IntfId& intf);
  void handleRemoteDevices();
  /// Makes `held` the entries of one source, announcing what that changes.
  void replace(Kind kind, Entries& held, Entries wanted);
  void count(Kind kind, const Entry& entry, bool add);

  const DelegationInputs& in_;
  std::map<L3::VrfName, Indexes> vrfs_;
  std::map<Pelko::IntfId, Entries> subnets_;
  std::map<Pelko::IntfId, Vek::Watch> l3Status_;
  std::map<Pelko::IntfId, Entries> servers_;
  Entries remoteDevices_;
  bool started_ = false;
};

}  // namespace Ip::Helper::DhcpRelay
