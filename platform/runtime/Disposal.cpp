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

void Disposal::disposeOf(Fenna::Ptr<Vek::Entity> entity, const Vek::Schema& schema) {
  const auto before = std::exchange(entity_, std::move(entity));
  const Vek::Schema* const beforeSchema = std::exchange(schema_, &schema);
  if (before) beforeSchema->removeSomeMembers(*before, [] { return false; });
  task_.scheduleTask();
}

void Disposal::handleTask() {
  // A watch that follows may hand over another entity meanwhile.
  const auto entity = entity_;
  if (!entity) return;
  std::size_t removed = 0;
  const bool done = schema_->removeSomeMembers(*entity, [&] {
    if (++removed % kRemovalsBetweenMerges == 0) mergeFreedBlocks();
    return task_.taskShouldYield();
  });
  mergeFreedBlocks();
  if (!done) return task_.scheduleTask();
  if (entity_ == entity) entity_ = nullptr;
}

}  // namespace Moro
