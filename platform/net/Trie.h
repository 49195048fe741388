// Sets of prefixes that answer longest-prefix questions. Only the levels in use exist, so a lookup
// costs one search for each distinct length.
#pragma once

#include <map>
#include <set>

#include "platform/net/Address.h"

namespace Routing {

template <class Addr>
class TrieOf {
 public:
  using Prefix = Pelko::PrefixOf<Addr>;

  void routeIs(const Prefix& prefix) { levels_[prefix.len].insert(prefix.address); }
  void routeDel(const Prefix& prefix) {
    const auto level = levels_.find(prefix.len);
    if (level == levels_.end()) return;
    level->second.erase(prefix.address);
    if (level->second.empty()) levels_.erase(level);
  }

  /// The most specific stored prefix that contains `prefix`, which may be `prefix` itself.
  std::optional<Prefix> longestMatch(const Prefix& prefix) const {
    return search(levels_.lower_bound(prefix.len), prefix.address);
  }
  /// The same among the shorter prefixes only. `prefix` need not be stored.
  std::optional<Prefix> findParent(const Prefix& prefix) const {
    return search(levels_.upper_bound(prefix.len), prefix.address);
  }

 private:
  using Levels = std::map<U8, std::set<Addr>, std::greater<>>;

  std::optional<Prefix> search(typename Levels::const_iterator level, const Addr& address) const {
    for (; level != levels_.end(); ++level) {
      const Prefix candidate{address.masked(level->first), level->first};
      if (level->second.contains(candidate.address)) return candidate;
    }
    return std::nullopt;
  }

  Levels levels_;
};

}  // namespace Routing
