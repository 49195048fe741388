/*
 * Keeps a separate list of handlers for each moment, so that running one moment calls none of the
 * others' handlers.
 */
#include "platform/runtime/Hook.h"

#include <array>
#include <cstddef>

namespace Moro {
namespace {

std::list<std::function<bool()>>& handlers(HookMoment moment) {
  // Outlives every hook.
  static auto* const lists =
      new std::array<std::list<std::function<bool()>>, std::size_t(HookMoment::count)>;
  // The enumerator count only sizes the array; as an index it would be past the end.
  return (*lists)[std::size_t(moment)];
}

}  // namespace

Hook::Hook(HookMoment moment, std::function<bool()> handler)
    : moment_(moment),
      position_(handlers(moment).insert(handlers(moment).end(), std::move(handler))) {}

Hook::~Hook() { handlers(moment_).erase(position_); }

bool runHooks(HookMoment moment) {
  bool done = true;
  // Deleting a hook from its own handler would erase the node this loop stands on.
  for (const auto& handler : handlers(moment)) done = handler() && done;
  return done;
}

}  // namespace Moro
