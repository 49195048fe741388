#include "platform/runtime/ExitHook.h"

namespace Moro {
namespace {

std::list<std::function<void()>>& handlers() {
  static auto* const list = new std::list<std::function<void()>>;  // Outlives every hook.
  return *list;
}

}  // namespace

ExitHook::ExitHook(std::function<void()> handler)
    : position_(handlers().insert(handlers().end(), std::move(handler))) {}

ExitHook::~ExitHook() { handlers().erase(position_); }

void runExitHooks() {
  for (const auto& handler : handlers()) handler();
}

}  // namespace Moro
