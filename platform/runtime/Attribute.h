// The kinds of attribute. Entity.h declares them; code that is generic over attributes (the two
// address families, JSON) uses them directly, through pointers to members.
//
// Keys are taken by value: a handler may remove the very member that the caller's key came from.
#pragma once

#include <deque>
#include <optional>
#include <type_traits>
#include <typeinfo>

#include "platform/runtime/Signal.h"
#include "platform/runtime/Table.h"

namespace Vek {

/// One value. A handler takes () or (previous value).
template <class T>
class Scalar : public Signal {
 public:
  Scalar(Entity* entity, T initial) : Signal(entity), value_(std::move(initial)) {}

  const T& get() const { return value_; }
  void is(T value) {
    if (value == value_) return;
    const T previous = std::exchange(value_, std::move(value));
    publish(nullptr, &previous);
  }

  template <class Handler>
  static void invoke(Handler& handler, const void* /*key*/, const void* previous) {
    if constexpr (std::is_invocable_v<Handler&>) {
      handler();
    } else {
      handler(*static_cast<const T*>(previous));
    }
  }

 private:
  T value_;
};

[[noreturn]] void throwOutOfRange(const std::type_info& entity, const char* name, S64 min, S64 max);

/// What maps and collections share. A handler takes (), (key) or (key, previous member).
template <class K, class V, class Previous>
class Keyed : public Signal {
 public:
  using Key = K;
  using Value = V;
  using Signal::Signal;

  const Table<K, V>& get() const { return table_; }

  /// Returns what was removed.
  Previous del(K key) {
    auto removed = table_.take(key);
    if (!removed) return {};
    Previous previous = std::move(*removed);
    publish(&key, &previous);
    return previous;
  }
  void delAll() {
    for (const K& key : table_.keys()) del(key);
  }

  template <class Handler>
  static void invoke(Handler& handler, const void* key, const void* previous) {
    if constexpr (std::is_invocable_v<Handler&>) {
      handler();
    } else if constexpr (std::is_invocable_v<Handler&, const K&>) {
      handler(*static_cast<const K*>(key));
    } else {
      handler(*static_cast<const K*>(key), *static_cast<const Previous*>(previous));
    }
  }

 protected:
  Table<K, V> table_;
};

/// Values by key. The previous member is a std::optional<V>.
template <class K, class V>
class Map : public Keyed<K, V, std::optional<V>> {
 public:
  using Keyed<K, V, std::optional<V>>::Keyed;

  void is(K key, V value) {
    if (const V* held = this->table_.find(key); held && *held == value) return;
    const std::optional<V> previous = this->table_.put(key, std::move(value));
    this->publish(&key, &previous);
  }
};

/// Entities by key, owned. The previous member is a handle. A change inside a member does not
/// notify the collection.
template <class K, class M>
class Collection : public Keyed<K, Fenna::Ptr<M>, Fenna::Ptr<M>> {
 public:
  using Keyed<K, Fenna::Ptr<M>, Fenna::Ptr<M>>::Keyed;

  /// The member of that key, created when absent.
  Fenna::Ptr<M> is(const K& key) {
    if (const auto* held = this->table_.find(key)) return *held;
    Fenna::Ptr<M> member = create(key);
    memberIs(key, member);
    return member;
  }

  /// Publishes a member that was prepared beforehand.
  void memberIs(K key, Fenna::Ptr<M> member) {
    if (this->table_.get(key) == member) return;
    const Fenna::Ptr<M> previous = this->table_.put(key, std::move(member)).value_or(nullptr);
    this->publish(&key, &previous);
  }

  static Fenna::Ptr<M> create(const K& key) {
    if constexpr (std::is_constructible_v<M, const K&>) {
      return Fenna::make<M>(key);
    } else {
      return Fenna::make<M>();
    }
  }
};

/// One owned entity, or none.
template <class M>
class Child : public Scalar<Fenna::Ptr<M>> {
 public:
  explicit Child(Entity* entity) : Scalar<Fenna::Ptr<M>>(entity, nullptr) {}

  Fenna::Ptr<M> create() {
    if (this->get()) return this->get();
    auto child = Fenna::make<M>();
    this->is(child);
    return child;
  }
};

/// First in, first out, with running keys that wrap and are never reused. Both the append and
/// the take notify, with the record's key. A full queue drops its oldest record.
template <class V, std::size_t kCapacity>
class Queue : public Signal {
 public:
  explicit Queue(Entity* entity, U32 firstKey = 1) : Signal(entity), frontKey_(firstKey) {}

  std::size_t size() const { return records_.size(); }
  bool has(U32 key) const { return U32(key - frontKey_) < records_.size(); }
  V get(U32 key) const { return has(key) ? records_[U32(key - frontKey_)] : V{}; }
  V front() const { return get(frontKey_); }
  V back() const { return get(backKey()); }

  void enq(V record) {
    if (records_.size() == kCapacity) deq();
    records_.push_back(std::move(record));
    const U32 key = backKey();
    publish(&key, nullptr);
  }
  /// The front record, or a default one when the queue is empty.
  V deq() {
    if (records_.empty()) return {};
    V record = std::move(records_.front());
    records_.pop_front();
    const U32 key = frontKey_++;
    publish(&key, nullptr);
    return record;
  }
  void delAll() {
    while (!records_.empty()) deq();
  }

  template <class Handler>
  static void invoke(Handler& handler, const void* key, const void* /*previous*/) {
    handler(*static_cast<const U32*>(key));
  }

 private:
  U32 backKey() const { return frontKey_ + U32(records_.size()) - 1; }

  std::deque<V> records_;
  U32 frontKey_;
};

}  // namespace Vek
