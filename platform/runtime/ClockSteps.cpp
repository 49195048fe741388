// Built with a 64-bit time_t (see CMakeLists.txt), so that the cancelled timer can be set past
// 2038.
#include "platform/runtime/ClockSteps.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/runtime/Log.h"
#include "platform/runtime/Trace.h"

static_assert(sizeof(time_t) == 8, "the cancelled timer is set with a 64-bit time_t");

namespace Vek {
namespace {

constexpr Fenna::Duration kTickInterval = 1;
// Far enough never to expire, near enough for the kernel to take it.
constexpr time_t kFarAway = time_t(100) * 365 * 86400;

Fenna::Duration offsetNow() { return System::currentTimeUtc() - System::currentBootTime(); }

}  // namespace

ClockSteps::ClockSteps() : offset_(offsetNow()), clocks_(System::clockReplacements()) {
  cancel_ = Fd(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create");
  armCancel();
  cancelWatch_.start(cancel_.get());
  handleTick();
}

void ClockSteps::armCancel() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const itimerspec far{.it_value = {.tv_sec = now.tv_sec + kFarAway}};
  if (timerfd_settime(cancel_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) <
      0) {
    logError("{}", Errno("cannot watch the UTC clock for steps").what());
  }
}

/// Readable once the clock has been set (the read fails with ECANCELED), or in a hundred years.
void ClockSteps::handleCancel() {
  U64 expiries = 0;
  if (read(cancel_.get(), &expiries, sizeof expiries) < 0 && errno == EAGAIN) return;
  armCancel();
  check();
}

/// The tick serves the real clocks only: replaced ones are moved, and checked, by their owner.
void ClockSteps::handleTick() {
  check();
  if (!System::clockReplaced()) tick_.timeMinIs(System::currentTime() + kTickInterval);
}

void ClockSteps::check() {
  const Fenna::Duration offset = offsetNow();
  const Fenna::Duration step = offset - std::exchange(offset_, offset);
  if (clocks_ != System::clockReplacements()) {
    clocks_ = System::clockReplacements();
    return;
  }
  if (std::abs(step) < kStepThreshold) return;
  logWarning("the UTC clock stepped by {:+.3f} s; allotment times move with it, deadlines do not",
             step);
  stepAttr.announce(step);
}

ClockSteps& clockSteps() {
  static auto* const steps = new ClockSteps;  // Lives as long as the loop.
  return *steps;
}

}  // namespace Vek
