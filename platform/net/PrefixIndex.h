// An index of prefixes, each with a value, that answers the questions that routing asks of a set of
// prefixes: the longest match of an address or prefix, and which stored prefixes meet a prefix
// (equal it, cover it or lie inside it).
//
// The prefixes are ordered by address, then length, so everything whose address lies inside a
// prefix P is one run from P's address: those entries lie inside P or, being shorter with the same
// address, cover it. What covers P from below its address is found by one lookup for each shorter
// length in use, and a longest match costs one lookup for each length in use. So no question walks
// the index; each costs a few ordered lookups and the entries that it finds.
//
// A visitor may not change the index; collect what it finds first.
#pragma once

#include <map>
#include <optional>

#include "platform/net/Address.h"

namespace Pelko {

template <class Addr, class Value>
class PrefixIndexOf {
 public:
  using Prefix = PrefixOf<Addr>;
  using Entries = std::map<Prefix, Value>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;

  /// Stores `value` at `prefix` unless the prefix is there already; the entry, and whether it is
  /// new.
  template <class... Args>
  std::pair<iterator, bool> emplace(const Prefix& prefix, Args&&... args) {
    auto placed = entries_.try_emplace(prefix, std::forward<Args>(args)...);
    if (placed.second) ++lengths_[prefix.len];
    return placed;
  }
  /// The value at `prefix`, made with its default if it is new.
  Value& operator[](const Prefix& prefix) { return emplace(prefix).first->second; }

  iterator erase(iterator entry) {
    const auto length = lengths_.find(entry->first.len);
    if (--length->second == 0) lengths_.erase(length);
    return entries_.erase(entry);
  }
  bool erase(const Prefix& prefix) {
    const auto entry = entries_.find(prefix);
    if (entry == entries_.end()) return false;
    erase(entry);
    return true;
  }
  void clear() {
    entries_.clear();
    lengths_.clear();
  }

  iterator find(const Prefix& prefix) { return entries_.find(prefix); }
  const_iterator find(const Prefix& prefix) const { return entries_.find(prefix); }
  bool contains(const Prefix& prefix) const { return entries_.contains(prefix); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  /// The most specific stored prefix that contains `prefix`, which may be `prefix` itself.
  const_iterator longestMatch(const Prefix& prefix) const { return match(prefix, prefix.len); }
  /// The most specific stored prefix that contains `address`.
  const_iterator longestMatch(const Addr& address) const {
    return match({address, Addr::kBits}, Addr::kBits);
  }
  /// The most specific stored prefix that is shorter than `prefix` and contains it. `prefix` need
  /// not be stored.
  const_iterator findParent(const Prefix& prefix) const {
    return prefix.len == 0 ? end() : match(prefix, U8(prefix.len - 1));
  }

  /// Calls `visit(entry)` for each entry that meets `prefix`, until it returns false; false if it
  /// did. Those inside `prefix` come in order of address; those that cover it from below its
  /// address, after them.
  template <class Visit>
  bool visitMeeting(const Prefix& prefix, Visit&& visit) const {
    for (auto entry = entries_.lower_bound({prefix.address, 0});
         entry != entries_.end() && prefix.contains(entry->first.address); ++entry) {
      if (!visit(*entry)) return false;
    }
    return visitCoveringBelow(prefix, visit);
  }
  /// The same for the entries that equal `prefix` or lie inside it.
  template <class Visit>
  bool visitInside(const Prefix& prefix, Visit&& visit) const {
    for (auto entry = entries_.lower_bound(prefix);
         entry != entries_.end() && prefix.contains(entry->first.address); ++entry) {
      if (!visit(*entry)) return false;
    }
    return true;
  }
  /// The same for the entries that equal `prefix` or cover it, the longest first.
  template <class Visit>
  bool visitCovering(const Prefix& prefix, Visit&& visit) const {
    for (auto length = lengths_.upper_bound(prefix.len); length != lengths_.begin();) {
      --length;
      const auto entry = entries_.find({prefix.address.masked(length->first), length->first});
      if (entry != entries_.end() && !visit(*entry)) return false;
    }
    return true;
  }
  /// Whether any entry meets `prefix`.
  bool meets(const Prefix& prefix) const {
    return !visitMeeting(prefix, [](const auto&) { return false; });
  }

 private:
  /// The longest entry of at most `longest` bits that contains `prefix`.
  const_iterator match(const Prefix& prefix, U8 longest) const {
    for (auto length = lengths_.upper_bound(longest); length != lengths_.begin();) {
      --length;
      const auto entry = entries_.find({prefix.address.masked(length->first), length->first});
      if (entry != entries_.end()) return entry;
    }
    return entries_.end();
  }
  /// The entries shorter than `prefix` that cover it and whose address lies below its own; those
  /// with its address were in the run from it.
  template <class Visit>
  bool visitCoveringBelow(const Prefix& prefix, Visit& visit) const {
    for (const auto& [len, count] : lengths_) {
      if (len >= prefix.len) break;
      const Prefix cover{prefix.address.masked(len), len};
      if (cover.address == prefix.address) continue;
      if (const auto entry = entries_.find(cover); entry != entries_.end() && !visit(*entry)) {
        return false;
      }
    }
    return true;
  }

  Entries entries_;
  /// How many entries have each length.
  std::map<U8, U32> lengths_;
};

template <class Value>
using IpPrefixIndex = PrefixIndexOf<IpAddr, Value>;
template <class Value>
using Ip6PrefixIndex = PrefixIndexOf<Ip6Addr, Value>;

}  // namespace Pelko
