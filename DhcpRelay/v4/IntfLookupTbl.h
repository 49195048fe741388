// The addresses of the interfaces that relay DHCPv4, indexed for the packet path. Several
// interfaces of a VRF may hold one address or lie in one subnet; the first by name then speaks for
// it. Whether an address is the switch's at all, OwnAddresses says.
#pragma once

#include <set>
#include <unordered_map>

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace Ip::Helper::DhcpRelay {

class IntfLookupTbl {
 public:
  /// One address of one interface. The order puts an interface's primary address first.
  struct Entry {
    Pelko::IntfId intf;
    bool secondary = false;
    Pelko::IpAddrWithMask addr;
    L3::VrfName vrf;

    auto operator<=>(const Entry&) const = default;
  };

  /// The table refers to `entry`, which must stay in place and unchanged until it is removed.
  void add(const Entry& entry);
  void remove(const Entry& entry);

  /// The interface that holds the address, or the empty identifier; valid until the table changes.
  const Pelko::IntfId& getIntfName(const L3::VrfName& vrf, Pelko::IpAddr address) const;
  bool hasSeveralIntfs(const L3::VrfName& vrf, Pelko::IpAddr address) const;
  /// Whether `intf` is one of the interfaces that hold the address.
  bool holds(const L3::VrfName& vrf, Pelko::IpAddr address, const Pelko::IntfId& intf) const;
  /// Our address in the subnet whose network address this is.
  std::optional<Pelko::IpAddr> addressIn(const L3::VrfName& vrf, Pelko::IpAddr network) const;

 private:
  struct ByValue {
    bool operator()(const Entry* a, const Entry* b) const { return *a < *b; }
  };
  using IntfCol = std::set<const Entry*, ByValue>;
  using Key = std::pair<Pelko::IpAddr, L3::VrfName>;
  /// A key as a packet's lookup has it, which need not copy the name.
  using Probe = std::pair<Pelko::IpAddr, const L3::VrfName&>;
  struct Hash {
    using is_transparent = void;
    template <class K>
    std::size_t operator()(const K& key) const {
      return Vek::hashOf(key.first.wordAt(0) >> 32) ^ key.second.hash();
    }
  };
  struct Equal {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.first == b.first && a.second == b.second;
    }
  };
  using Index = std::unordered_map<Key, IntfCol, Hash, Equal>;

  static const IntfCol* find(const Index& index, const L3::VrfName& vrf, Pelko::IpAddr address);
  static void erase(Index& index, Pelko::IpAddr address, const Entry& entry);

  Index byAddress_;
  Index byNetwork_;
};

}  // namespace Ip::Helper::DhcpRelay
