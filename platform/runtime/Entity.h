// Declaring entities. One line gives an attribute its getter, setters, notification and reflection:
//
//   class IntfStatus : public Vek::Entity {
//     VEK_MEMBER(IntfStatus, Pelko::IntfId, intfId);
//     VEK_COLLECTION(Pelko::Ip6Prefix, PrefixBinding, prefixBinding);
//     VEK_ATTR(bool, usingGlobalModeServersV4);
//   };
//
// For an attribute `x`, reactions name the member `xAttr` (see Reactor.h). A write that changes
// nothing is silent. A state document is applied in the order of declaration, so declare a
// command's arguments before its trigger. It adds a collection's member empty and then fills it,
// unless the member's type declares `static constexpr bool kPublishedWhole = true`. A type with a
// comma in its name needs an alias. A type whose attributes must agree with each other declares
// `static void vekCheckWhole(const Type&, const Vek::Place&)`, which throws Vek::InputError; a
// state document is checked by it as it would leave the entity.
#pragma once

#include "platform/runtime/Attribute.h"
#include "platform/runtime/Value.h"

namespace Vek {

// An attribute's reflection is an overload of `vekField`, selected by its line within the class.
template <int kOffset>
struct Line {};
inline constexpr int kMaxEntityLines = 160;

/// How a state document writes a map or set.
template <class K>
struct MapFormat {
  /// A map with compound keys is a list of objects; this names the field that holds the value.
  const char* valueName = nullptr;
  /// Returns why a key is refused, or null.
  const char* (*checkKey)(const K&) = nullptr;
};

template <class T>
struct Bounds {
  T min;
  T max;
};

struct NoFormat {};

template <class E, class A, class Format = NoFormat, class Default = std::nullptr_t>
struct Field {
  const char* name;
  A E::*attr;
  Format format{};
  Default initial{};
};
template <class E, class A, class Format, class Default>
Field(const char*, A E::*, Format, Default) -> Field<E, A, Format, Default>;

}  // namespace Vek

// clang-format off

/// Opens an entity's declaration; what follows is public.
#define VEK_ENTITY(Type)                                                                           \
 public:                                                                                           \
  using VekSelf = Type;                                                                            \
  static constexpr int kVekFirstLine = __LINE__

/// Opens the declaration of a collection's member that knows its key, which x() returns.
#define VEK_MEMBER(Type, K, x)                                                                     \
 private:                                                                                          \
  const K key_;                                                                                    \
  VEK_ENTITY(Type);                                                                                \
  VEK_LAZY_ explicit Type(K key) : key_(std::move(key)) {}                                         \
  const K& x() const { return key_; }                                                              \
  static_assert(true)

/// A value, with its default if that is not T{}: x(), xIs(value).
#define VEK_ATTR(T, x, ...)                                                                        \
  VEK_SCALAR_(T, x, ::Vek::NoFormat{}, __VA_ARGS__);                                               \
  VEK_LAZY_ void x##Is(T value) { x##Attr.is(std::move(value)); }                                  \
  static_assert(true)

/// A number from `min` to `max`; xIs throws Fenna::RangeException for any other.
#define VEK_RANGE(T, x, min, max, ...)                                                             \
  VEK_SCALAR_(T, x, (::Vek::Bounds<T>{min, max}), __VA_ARGS__);                                    \
  VEK_LAZY_ void x##Is(T value) {                                                                  \
    if (std::less<T>{}(value, min) || std::less<T>{}(max, value))                                  \
      ::Vek::throwOutOfRange(typeid(VekSelf), #x, min, max);                                       \
    x##Attr.is(value);                                                                             \
  }                                                                                                \
  static_assert(true)

/// A number that also has xInc(n = 1) and xDec(n = 1).
#define VEK_COUNTER(T, x, ...)                                                                     \
  VEK_ATTR(T, x, __VA_ARGS__);                                                                     \
  VEK_LAZY_ void x##Inc(T amount = 1) { x##Is(x() + amount); }                                     \
  VEK_LAZY_ void x##Dec(T amount = 1) { x##Is(x() - amount); }                                     \
  static_assert(true)

/// Values by key: x() to walk, x(key) (V{} when absent), xHas, xIs(key, value), xDel, xDelAll.
/// Further arguments are designated initialisers of Vek::MapFormat.
#define VEK_MAP(K, V, x, ...)                                                                      \
  ::Vek::Map<K, V> x##Attr{this};                                                                  \
  VEK_KEYED_(K, x, ::Vek::MapFormat<K>{__VA_ARGS__});                                              \
  VEK_LAZY_ V x(const K& key) const { return x##Attr.get().get(key); }                             \
  VEK_LAZY_ void x##Is(K key, V value) { x##Attr.is(std::move(key), std::move(value)); }           \
  static_assert(true)

/// A map to bool that also has xIs(key); walk it with x().keys().
#define VEK_SET(K, x, ...)                                                                         \
  VEK_MAP(K, bool, x, __VA_ARGS__);                                                                \
  VEK_LAZY_ void x##Is(K key) { x##Attr.is(std::move(key), true); }                                \
  static_assert(true)

/// Owned entities by key: x() to walk, x(key) (null when absent), xHas, xDel, xDelAll, and
/// xIs(key), which creates the member when it is absent and returns it.
#define VEK_COLLECTION(K, M, x, ...)                                                               \
  ::Vek::Collection<K, M> x##Attr{this};                                                           \
  VEK_KEYED_(K, x, ::Vek::MapFormat<K>{__VA_ARGS__});                                              \
  VEK_LAZY_ ::Fenna::Ptr<M> x(const K& key) { return x##Attr.get().get(key); }                     \
  VEK_LAZY_ ::Fenna::Ptr<const M> x(const K& key) const { return x##Attr.get().get(key); }         \
  VEK_LAZY_ ::Fenna::Ptr<M> x##Is(const K& key) { return x##Attr.is(key); }                        \
  static_assert(true)

/// One owned entity: x() (null when absent), xIs(), which creates it when absent, and xDel().
#define VEK_CHILD(M, x)                                                                            \
  ::Vek::Child<M> x##Attr{this};                                                                   \
  const ::Fenna::Ptr<M>& x() const { return x##Attr.get(); }                                       \
  VEK_LAZY_ ::Fenna::Ptr<M> x##Is() { return x##Attr.create(); }                                   \
  VEK_LAZY_ void x##Del() { x##Attr.is(nullptr); }                                                 \
  VEK_REFLECT_(x, ::Vek::NoFormat{}, nullptr)

/// A queue: x(key), xHas, xFront, xBack, xEnq, xDeq, xDelAll. Queues are not reflected.
#define VEK_QUEUE(V, x, capacity)                                                                  \
  ::Vek::Queue<V, capacity> x##Attr{this};                                                         \
  VEK_LAZY_ V x(U32 key) const { return x##Attr.get(key); }                                        \
  VEK_LAZY_ bool x##Has(U32 key) const { return x##Attr.has(key); }                                \
  VEK_LAZY_ V x##Front() const { return x##Attr.front(); }                                         \
  VEK_LAZY_ V x##Back() const { return x##Attr.back(); }                                           \
  VEK_LAZY_ void x##Enq(V record) { x##Attr.enq(std::move(record)); }                              \
  VEK_LAZY_ V x##Deq() { return x##Attr.deq(); }                                                   \
  VEK_LAZY_ void x##DelAll() { x##Attr.delAll(); }                                                 \
  static_assert(true)

// A template is compiled only where it is used. Otherwise every file that includes an entity would
// instantiate every operation of its collections, which more than doubles the time of a build.
#define VEK_LAZY_ template <class = void>

#define VEK_SCALAR_(T, x, format, ...)                                                             \
  T x##Default() const { return ::std::type_identity_t<T>(__VA_ARGS__); }                          \
  ::Vek::Scalar<T> x##Attr{this, x##Default()};                                                    \
  T const& x() const { return x##Attr.get(); }                                                     \
  VEK_REFLECT_(x, format, &VekSelf::x##Default)

#define VEK_KEYED_(K, x, ...)                                                                      \
  const auto& x() const { return x##Attr.get(); }                                                  \
  VEK_LAZY_ bool x##Has(const K& key) const { return x##Attr.get().contains(key); }                \
  VEK_LAZY_ auto x##Del(K key) { return x##Attr.del(std::move(key)); }                             \
  VEK_LAZY_ void x##DelAll() { x##Attr.delAll(); }                                                 \
  VEK_REFLECT_(x, __VA_ARGS__, nullptr)

#define VEK_REFLECT_(x, ...)                                                                       \
  VEK_LAZY_ static auto vekField(::Vek::Line<__LINE__ - kVekFirstLine>) {                          \
    return ::Vek::Field{#x, &VekSelf::x##Attr, __VA_ARGS__};                                       \
  }                                                                                                \
  static_assert(__LINE__ - kVekFirstLine < ::Vek::kMaxEntityLines)

// clang-format on

namespace Vek {

/// Entities by name. In JSON the directory is the object of its entries, with no level between.
template <class M>
class Dir : public Entity {
  VEK_ENTITY(Dir);
  VEK_COLLECTION(Fenna::String, M, entity);
  static constexpr bool kTransparent = true;
};

}  // namespace Vek
