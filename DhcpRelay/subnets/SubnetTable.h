// The subnets of one interface, each with the interface's addresses in it. A subnet is present
// exactly while it has an address; of several, the lowest speaks for it.
#pragma once

#include <set>

#include "DhcpRelay/subnets/Subnets.h"
#include "platform/net/PrefixIndex.h"

namespace Ip::Helper::DhcpRelay {

template <class Addr>
class SubnetTable {
 public:
  using Address = Pelko::AddrWithMask<Addr>;

  void add(const Address& address) {
    const Prefix subnet = address.subnet();
    const auto [entry, isNew] = prefixIpLookupTbl_.emplace(subnet);
    if (isNew) TRACE(3, " adding to prefixIpLookupTbl: {}", subnet);
    entry->second.insert(address);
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
    TRACE(3, " last entry, removing from prefixIpLookupTbl: {}", subnet);
    prefixIpLookupTbl_.erase(entry);
  }

  /// The interface's address in the most specific subnet that contains `host`.
  std::optional<Address> longestMatch(const Addr& host) const {
    return addressIn(prefixIpLookupTbl_.longestMatch(host));
  }

  /// The interface's address in the next less specific subnet around that of `address`.
  std::optional<Address> parentOf(const Address& address) const {
    return addressIn(prefixIpLookupTbl_.findParent(address.subnet()));
  }

 private:
  using Prefix = Pelko::PrefixOf<Addr>;
  using Index = Pelko::PrefixIndexOf<Addr, std::set<Address>>;
  static constexpr const char* kTraceHandle = kAllSubnetsTraceHandle;

  std::optional<Address> addressIn(typename Index::const_iterator subnet) const {
    if (subnet == prefixIpLookupTbl_.end()) return std::nullopt;
    return *subnet->second.begin();
  }

  Index prefixIpLookupTbl_;
};

}  // namespace Ip::Helper::DhcpRelay
