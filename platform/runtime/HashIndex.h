// Finds entries that live elsewhere by their hash: open addressing, at most half full. It knows no
// types, so every table shares its code.
#pragma once

#include <concepts>
#include <string_view>

#include "platform/runtime/Basics.h"

namespace Vek {

template <std::integral T>
U32 hashOf(T number) {
  return U32(U64(number) * 0x9e3779b97f4a7c15 >> 32);  // 2^64 over the golden ratio.
}

inline U32 hashOf(const std::string& text) { return U32(std::hash<std::string_view>{}(text)); }

template <class T>
requires requires(const T& value) { value.hash(); }
U32 hashOf(const T& value) { return value.hash(); }

/// The hashes are not keyed: give none to a type whose values a client can choose.
template <class T>
concept Hashable = requires(const T& value) {
  hashOf(value);
};

class HashIndex {
 public:
  void insert(U32 hash, const void* entry);
  /// The entry must be present.
  void erase(U32 hash, const void* entry);

  /// The entry of that hash for which `matches` holds, or null.
  template <class Matches>
  const void* find(U32 hash, Matches matches) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = wrap(hash); slots_[i].entry; i = wrap(i + 1)) {
      if (slots_[i].hash == hash && matches(slots_[i].entry)) return slots_[i].entry;
    }
    return nullptr;
  }

 private:
  struct Slot {
    U32 hash = 0;
    const void* entry = nullptr;
  };

  std::size_t wrap(std::size_t position) const { return position & (slots_.size() - 1); }
  void place(const Slot& slot);

  std::vector<Slot> slots_;  // A power of two.
  std::size_t used_ = 0;
};

}  // namespace Vek
