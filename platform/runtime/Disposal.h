// Letting go of a large entity a time slice at a time.
#pragma once

#include "platform/runtime/Schema.h"
#include "platform/runtime/Task.h"

namespace Moro {

/// Empties an entity that has gone out of use in its task, a time slice a turn, and then lets go
/// of it: freeing a copy of tens of thousands of members at once would hold packets for as long
/// as that takes. Members leave through their maps and collections, each emptied first, so that a
/// watch that still follows the entity lets go of its own records as they leave. Hand over only
/// what nobody reads any more.
///
/// One entity at a time: the next one finishes the one before at once, so that what waits to be
/// freed never grows past one. Destroyed, it lets go of what is left at once.
class Disposal : public Vek::Reactor {
 public:
  void disposeOf(Fenna::Ptr<Vek::Entity> entity, const Vek::Schema& schema);

 private:
  void handleTask();

  Fenna::Ptr<Vek::Entity> entity_;
  const Vek::Schema* schema_ = nullptr;
  Task task_{*this, &Disposal::handleTask};
};

}  // namespace Moro
