// Letting go of a large entity a time slice at a time.
#pragma once

#include "platform/runtime/Schema.h"
#include "platform/runtime/Task.h"

namespace Moro {

/// Empties an entity that has gone out of use in its task, a time slice a turn, and then lets go
/// of it: freeing a copy of tens of thousands of members at once would hold packets for as long
/// as that takes. Members leave through their maps and collections, each emptied first, so that a
/// watch that still follows the entity lets go of its own records as they leave. Hand over only
/// what nobody reads any more, or one map or collection of an entity that stays, whose readers
/// then see its members leave.
///
/// One entity at a time: the next one finishes the one before at once, so that what waits to be
/// freed never grows past one. Destroyed, it lets go of what is left at once.
class Disposal : public Vek::Reactor {
 public:
  /// With `before`, it takes no slice while that one has something to empty, so that the two
  /// never hold one turn twice as long.
  explicit Disposal(Fenna::Ptr<const Disposal> before = nullptr) : before_(std::move(before)) {}

  void disposeOf(Fenna::Ptr<Vek::Entity> entity, const Vek::Schema& schema);
  /// Only the members of `field`, one of its maps or collections; the rest stays as it is.
  void disposeOf(Fenna::Ptr<Vek::Entity> entity, const Vek::FieldSchema& field);
  /// Empties what is left at once: for an entity that is about to be filled again.
  void finish();
  bool busy() const { return bool(held_.entity); }

 private:
  struct Held {
    Fenna::Ptr<Vek::Entity> entity;
    // One of the two: the whole entity, or one field of it.
    const Vek::Schema* schema = nullptr;
    const Vek::FieldSchema* field = nullptr;

    /// True once nothing is left; so without an entity.
    bool removeSome(const std::function<bool()>& enough) const;
  };

  void handOver(Held next);
  void handleTask();

  Fenna::Ptr<const Disposal> before_;
  bool waited_ = false;  // For `before_`, in the turn before.
  Held held_;
  Task task_{*this, &Disposal::handleTask};
};

}  // namespace Moro
