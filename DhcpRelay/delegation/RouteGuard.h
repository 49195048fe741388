// What no route of a delegated prefix may meet, in each VRF: the subnets of the switch's
// interfaces, and the addresses of the DHCPv6 servers and remote devices that it reaches there. A
// route over one of them would take its traffic from the switch; over a server, the relay's own
// requests would go to the client, and the client could answer in the server's place.
//
// A subnet counts while an interface holds an address in it, whether or not its link is up and
// whether or not the address is still tentative: a route of metric 19 over it would beat the
// connected route that comes back with the link, or with the address. The switch's addresses keep
// the subnets; the guard keeps the servers and devices from the configuration. Both are indexes of
// prefixes kept from the notifications, so that a Reply costs a few ordered lookups, however many
// interfaces the VRF has.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>

#include "DhcpRelay/common/OwnAddresses.h"
#include "DhcpRelay/delegation/DelegationInputs.h"
#include "platform/net/PrefixIndex.h"

namespace Ip::Helper::DhcpRelay {

class RouteGuard : public Vek::Reactor {
 public:
  enum class Kind : U8 { subnet, server, remoteDevice };

  struct Meeting {
    Kind kind;
    /// A subnet, or a server's or device's address as a /128.
    Pelko::Ip6Prefix guarded;
  };

  /// `in`, whose `ownAddresses` it needs, must outlive the guard. What it finds now is taken in
  /// silently.
  explicit RouteGuard(const DelegationInputs& in);

  /// Something guarded that `prefix` equals, covers or lies inside in `vrf`; a subnet before a
  /// server or device. With `subnets` false, only servers and devices count.
  std::optional<Meeting> meeting(const Pelko::Ip6Prefix& prefix, const L3::VrfName& vrf,
                                 bool subnets = true) const;

  /// Called when something guarded comes to a VRF or leaves it.
  std::function<void(const L3::VrfName&, const Pelko::Ip6Prefix&)> onChange;

 private:
  /// The kinds that the guard keeps itself, each one index.
  static constexpr std::array kKept{Kind::server, Kind::remoteDevice};
  using Entry = std::pair<L3::VrfName, Pelko::Ip6Prefix>;
  using Entries = std::set<Entry>;
  /// Each guarded prefix, with its number of sources.
  using Index = Pelko::Ip6PrefixIndex<U32>;
  using Indexes = std::array<Index, kKept.size()>;

  static std::size_t slot(Kind kind) { return std::size_t(kind) - std::size_t(Kind::server); }
  void handleSubnet(const L3::VrfName& vrf, const Pelko::Ip6Prefix& subnet);
  void handleIntfConfig(const Pelko::IntfId& intf);
  void handleRemoteDevices();
  /// Makes `held` the entries of one source, announcing what that changes.
  void replace(Kind kind, Entries& held, Entries wanted);
  void count(Kind kind, const Entry& entry, bool add);

  const DelegationInputs& in_;
  const OwnAddressesOf<IPv6>& subnets_;
  std::map<L3::VrfName, Indexes> vrfs_;
  std::map<Pelko::IntfId, Entries> servers_;
  Entries remoteDevices_;
  bool started_ = false;
};

}  // namespace Ip::Helper::DhcpRelay
