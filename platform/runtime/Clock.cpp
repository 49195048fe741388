// Built with a 64-bit time_t on every architecture (see CMakeLists.txt): the 32-bit C++ library's
// system_clock would wrap in 2038, so the clocks are read here with clock_gettime.
#include "platform/runtime/Clock.h"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

static_assert(sizeof(time_t) == 8, "the clocks are read with a 64-bit time_t");

namespace Vek::System {
namespace {

const Clock* replacement = nullptr;
U64 replacements = 0;

Fenna::Duration secondsOn(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return Fenna::Duration(now.tv_sec) + Fenna::Duration(now.tv_nsec) * 1e-9;
}

std::string readBootId() {
  std::string id;
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), id);
  return id.empty() ? fmt::format("unknown boot, process {}", getpid()) : id;
}

}  // namespace

Fenna::Duration currentTime() {
  return replacement ? replacement->monotonic() : secondsOn(CLOCK_MONOTONIC);
}

Fenna::Duration currentTimeUtc() {
  return replacement ? replacement->utc() : secondsOn(CLOCK_REALTIME);
}

Fenna::Duration currentBootTime() {
  return replacement ? replacement->boot() : secondsOn(CLOCK_BOOTTIME);
}

std::string bootId() {
  static const std::string real = readBootId();
  return replacement ? replacement->bootId() : real;
}

void clockIs(const Clock* clock) {
  replacement = clock;
  ++replacements;
}

bool clockReplaced() { return replacement != nullptr; }

U64 clockReplacements() { return replacements; }

}  // namespace Vek::System
