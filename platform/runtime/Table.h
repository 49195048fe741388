// The keyed storage behind every collection: an ordered map that may change while it is walked.
// Keys that have a hash, such as interface names and prefixes, are found in constant time.
#pragma once

#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "platform/runtime/HashIndex.h"

namespace Vek {

template <class K, class V>
class Table {
  using Storage = std::map<K, V>;
  using Entry = typename Storage::value_type;

 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  /// Walks in ascending key order. It holds a copy of the current entry, so the loop's body, and
  /// any handler that the body sets off, may add or remove any member, the current one included.
  template <bool kKeysOnly>
  class Walk {
   public:
    explicit Walk(const Table& table) : table_(&table) { moveTo(table.storage_.begin()); }

    const auto& operator*() const {
      if constexpr (kKeysOnly) {
        return entry_->first;
      } else {
        return *entry_;
      }
    }
    Walk& operator++() {
      moveTo(removals_ == table_->removals_ ? std::next(position_)
                                            : table_->storage_.upper_bound(entry_->first));
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !entry_; }

    Walk begin() const { return *this; }
    std::default_sentinel_t end() const { return {}; }

   private:
    void moveTo(typename Storage::const_iterator position) {
      position_ = position;
      removals_ = table_->removals_;
      // Dropping the copy can run a destructor that changes the table, so it goes last.
      [[maybe_unused]] const auto previous = std::exchange(entry_, std::nullopt);
      if (position != table_->storage_.end()) entry_.emplace(*position);
    }

    const Table* table_;
    typename Storage::const_iterator position_;
    U32 removals_ = 0;
    std::optional<std::pair<K, V>> entry_;
  };

  Walk<false> begin() const { return Walk<false>(*this); }
  std::default_sentinel_t end() const { return {}; }
  Walk<true> keys() const { return Walk<true>(*this); }

  /// For algorithms and range searches that change nothing while they look.
  const Storage& items() const { return storage_; }

  bool empty() const { return storage_.empty(); }
  std::size_t size() const { return storage_.size(); }
  bool contains(const K& key) const { return find(key) != nullptr; }

  /// Null when absent; valid until that member is removed.
  const V* find(const K& key) const {
    if constexpr (Hashable<K>) {
      const Entry* found = findByHash(hashOf(key), [&](const K& each) { return each == key; });
      return found ? &found->second : nullptr;
    } else {
      const auto found = storage_.find(key);
      return found == storage_.end() ? nullptr : &found->second;
    }
  }

  /// The entry whose key has `hash` and satisfies `matches(key)`, or null: for a key that is at
  /// hand in another form, which would otherwise be made into a key only to be looked for.
  template <class Matches>
  requires Hashable<K>
  const Entry* findByHash(U32 hash, Matches matches) const {
    return static_cast<const Entry*>(index_.find(
        hash, [&](const void* entry) { return matches(static_cast<const Entry*>(entry)->first); }));
  }

  /// The value, or a default one when absent.
  V get(const K& key) const {
    const V* value = find(key);
    return value ? *value : V{};
  }

  /// Returns the value that was replaced.
  std::optional<V> put(const K& key, V value) {
    const auto [position, added] = storage_.try_emplace(key, std::move(value));
    if (!added)
      return std::exchange(position->second, std::move(value));  // NOLINT(*-use-after-move)
    if constexpr (Hashable<K>) index_.insert(hashOf(key), &*position);
    return std::nullopt;
  }

  /// Returns the value that was removed, so that it is destroyed outside the table.
  std::optional<V> take(const K& key) {
    const auto position = storage_.find(key);
    if (position == storage_.end()) return std::nullopt;
    if constexpr (Hashable<K>) index_.erase(hashOf(key), &*position);
    ++removals_;
    return std::move(storage_.extract(position).mapped());
  }

 private:
  Storage storage_;
  HashIndex index_;
  U32 removals_ = 0;
};

}  // namespace Vek
