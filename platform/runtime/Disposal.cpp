#include "platform/runtime/Disposal.h"

#include <cstdlib>

namespace Moro {
namespace {

// Often enough that each merge is short, and counts against the slice that it follows.
constexpr std::size_t kRemovalsBetweenMerges = 256;

// The allocator sets small freed blocks aside, and merges them all when a large block is next
// asked for, by whoever asks: after the thousands that a slice frees, that would be a long turn of
// someone else's. Asking for one here merges them in the slice that freed them.
void mergeFreedBlocks() {
  constexpr std::size_t kLargeBlock = 4096;  // Larger than any that is set aside.
  void* volatile block = std::malloc(kLargeBlock);
  std::free(block);
}

}  // namespace

bool Disposal::Held::removeSome(const std::function<bool()>& enough) const {
  if (!entity) return true;
  return field ? field->removeSomeMembers(*entity, enough)
               : schema->removeSomeMembers(*entity, enough);
}

void Disposal::disposeOf(Fenna::Ptr<Vek::Entity> entity, const Vek::Schema& schema) {
  handOver({.entity = std::move(entity), .schema = &schema});
}

void Disposal::disposeOf(Fenna::Ptr<Vek::Entity> entity, const Vek::FieldSchema& field) {
  handOver({.entity = std::move(entity), .field = &field});
}

void Disposal::handOver(Held next) {
  std::exchange(held_, std::move(next)).removeSome([] { return false; });
  task_.scheduleTask();
}

void Disposal::finish() {
  std::exchange(held_, {}).removeSome([] { return false; });
}

void Disposal::handleTask() {
  // A watch that follows may hand over another entity meanwhile.
  const Held held = held_;
  if (!held.entity) return;
  if (before_ && before_->busy()) {
    waited_ = true;
    return task_.scheduleTask();
  }
  // The turn in which the one before took its last slice is its own.
  if (std::exchange(waited_, false)) return task_.scheduleTask();
  std::size_t removed = 0;
  const bool done = held.removeSome([&] {
    if (++removed % kRemovalsBetweenMerges == 0) mergeFreedBlocks();
    return task_.taskShouldYield();
  });
  mergeFreedBlocks();
  if (!done) return task_.scheduleTask();
  if (held_.entity == held.entity) held_ = {};
}

}  // namespace Moro
