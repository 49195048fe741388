// The subnets of one interface, each with the interface's addresses in it. A subnet is present
// exactly while it has an address; of several, the lowest speaks for it.
#pragma once

#include "DhcpRelay/subnets/Subnets.h"
#include "platform/net/Trie.h"

namespace Ip::Helper::DhcpRelay {

template <class Addr>
class SubnetTable {
 public:
  using Address = Pelko::AddrWithMask<Addr>;

  void add(const Address& address) {
    const Prefix subnet = address.subnet();
    TRACE(3, " adding to trie: {}", subnet);
    trie_.routeIs(subnet);
    if (!prefixIpLookupTbl_.contains(subnet)) TRACE(3, " adding to prefixIpLookupTbl: {}", subnet);
    prefixIpLookupTbl_[subnet].insert(address);
  }

  void remove(const Address& address) {
    const Prefix subnet = address.subnet();
    const auto entry = prefixIpLookupTbl_.find(subnet);
    if (entry == prefixIpLookupTbl_.end()) return;
    entry->second.erase(address);
    if (!entry->second.empty()) {
      TRACE(3, " removing the old entry from prefixIpLookupTbl address: {}", address.address);
      return;
    }
    TRACE(3, " last entry, removing from trie and prefixIpLookupTbl: {}", subnet);
    trie_.routeDel(subnet);
    prefixIpLookupTbl_.erase(entry);
  }

  /// The interface's address in the most specific subnet that contains `host`.
  std::optional<Address> longestMatch(const Addr& host) const {
    return addressIn(trie_.longestMatch({host, Addr::kBits}));
  }

  /// The interface's address in the next less specific subnet around that of `address`.
  std::optional<Address> parentOf(const Address& address) const {
    return addressIn(trie_.findParent(address.subnet()));
  }

 private:
  using Prefix = Pelko::PrefixOf<Addr>;
  static constexpr const char* kTraceHandle = kAllSubnetsTraceHandle;

  std::optional<Address> addressIn(const std::optional<Prefix>& subnet) const {
    if (!subnet) return std::nullopt;
    return *prefixIpLookupTbl_.at(*subnet).begin();
  }

  Routing::TrieOf<Addr> trie_;
  std::map<Prefix, std::set<Address>> prefixIpLookupTbl_;
};

}  // namespace Ip::Helper::DhcpRelay
