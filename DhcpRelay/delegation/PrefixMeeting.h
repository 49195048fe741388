// Which prefixes of an ordered collection meet a prefix: equal it, cover it or lie inside it. A
// delegated prefix is judged by what it meets, and what it meets is judged anew by the prefixes
// that meet it, so both ask this one question.
#pragma once

#include <functional>

#include "platform/net/Address.h"

namespace Ip::Helper::DhcpRelay {

/// Calls `visit(entry)` for each entry of `ordered` whose prefix meets `prefix`, until it returns
/// false; false if it did. The collection is ordered by prefix first: `prefixOf(key)` is a key's
/// prefix, and `firstKey(p)` the least key with prefix p. What has its address inside the prefix
/// lies inside it or, being shorter, covers it, and is one run from the prefix's address; what
/// covers it from below its address is found by one lookup for each shorter length of `lengths`,
/// which are ascending.
template <class Ordered, class FirstKey, class PrefixOf, class Lengths, class Visit>
bool visitMeeting(const Ordered& ordered, const Pelko::Ip6Prefix& prefix, FirstKey firstKey,
                  PrefixOf prefixOf, const Lengths& lengths, Visit visit) {
  for (auto entry = ordered.lower_bound(firstKey(Pelko::Ip6Prefix{prefix.address, 0}));
       entry != ordered.end() && prefix.contains(std::invoke(prefixOf, entry->first).address);
       ++entry) {
    if (!visit(*entry)) return false;
  }
  for (const U8 len : lengths) {
    if (len >= prefix.len) break;
    const Pelko::Ip6Prefix cover{prefix.address.masked(len), len};
    if (cover.address == prefix.address) continue;  // In the run above.
    for (auto entry = ordered.lower_bound(firstKey(cover));
         entry != ordered.end() && std::invoke(prefixOf, entry->first) == cover; ++entry) {
      if (!visit(*entry)) return false;
    }
  }
  return true;
}

}  // namespace Ip::Helper::DhcpRelay
