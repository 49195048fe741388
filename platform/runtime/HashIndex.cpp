#include "platform/runtime/HashIndex.h"

#include <algorithm>
#include <utility>

namespace Vek {

void HashIndex::insert(U32 hash, const void* entry) {
  if (++used_ * 2 > slots_.size()) {
    const std::size_t capacity = std::max<std::size_t>(4, slots_.size() * 2);
    for (const Slot& slot : std::exchange(slots_, std::vector<Slot>(capacity))) {
      if (slot.entry) place(slot);
    }
  }
  place({hash, entry});
}

void HashIndex::place(const Slot& slot) {
  std::size_t i = wrap(slot.hash);
  while (slots_[i].entry) i = wrap(i + 1);
  slots_[i] = slot;
}

void HashIndex::erase(U32 hash, const void* entry) {
  std::size_t i = wrap(hash);
  while (slots_[i].entry != entry) i = wrap(i + 1);
  slots_[i] = {};
  // A search stops at an empty slot, so the rest of the run is placed anew.
  for (i = wrap(i + 1); slots_[i].entry; i = wrap(i + 1)) place(std::exchange(slots_[i], {}));
  if (--used_ == 0) slots_ = std::vector<Slot>();
}

}  // namespace Vek
