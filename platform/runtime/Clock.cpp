#include "platform/runtime/Clock.h"

#include <chrono>

namespace Vek::System {
namespace {

const Clock* replacement = nullptr;

template <class StdClock>
Fenna::Duration secondsOn() {
  return std::chrono::duration<Fenna::Duration>(StdClock::now().time_since_epoch()).count();
}

}  // namespace

Fenna::Duration currentTime() {
  return replacement ? replacement->monotonic() : secondsOn<std::chrono::steady_clock>();
}

Fenna::Duration currentTimeUtc() {
  return replacement ? replacement->utc() : secondsOn<std::chrono::system_clock>();
}

void clockIs(const Clock* clock) { replacement = clock; }

}  // namespace Vek::System
