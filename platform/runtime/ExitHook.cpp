/*
 * Keeps the handlers in one list, run in order of construction; each hook holds the iterator that
 * erases its own entry.
 */
#include "platform/runtime/ExitHook.h"

namespace Moro {
namespace {

std::list<std::function<bool()>>& handlers() {
  static auto* const list = new std::list<std::function<bool()>>;  // Outlives every hook.
  return *list;
}

}  // namespace

ExitHook::ExitHook(std::function<bool()> handler)
    : position_(handlers().insert(handlers().end(), std::move(handler))) {}

ExitHook::~ExitHook() { handlers().erase(position_); }

bool runExitHooks() {
  bool done = true;
  // The handler is called before done is tested, so one failure skips no later handler.
  for (const auto& handler : handlers()) done = handler() && done;
  return done;
}

}  // namespace Moro
