/*
 * Applies UTC steps to the stored allotment times, first the one found at the start and then those
 * reported while the object lives. Both go through handleStep, which moves the times and the
 * stored offset by the same amount. A start after a reboot instead caps the times at now and
 * stores a new boot and offset.
 */
#include "DhcpRelay/delegation/AllotmentClock.h"

#include <cmath>

#include "DhcpRelay/delegation/BindingWatch.h"
#include "platform/runtime/ClockSteps.h"
#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {

Fenna::Duration restoredAllotmentTime(Fenna::Duration stored) {
  return std::min(stored, Vek::System::currentTimeUtc());
}

StoredClock readStoredClock(const Fenna::String& bootId, Fenna::Duration utcOffset) {
  Vek::clockSteps().check();
  StoredClock clock{
      .bootId = Vek::System::bootId(),
      .utcOffset = Vek::System::currentTimeUtc() - Vek::System::currentBootTime(),
  };
  if (bootId == clock.bootId) {
    const Fenna::Duration step = clock.utcOffset - utcOffset;
    // A step of 0 makes the constructor write nothing, not even the offset, so small differences
    // add up against the stored one until they reach the threshold.
    clock.step = std::abs(step) >= Vek::ClockSteps::kStepThreshold ? step : 0;
  }
  return clock;
}

template <class Rewrite>
void AllotmentClock::rewriteAll(Rewrite rewrite) const {
  for (const auto& [intf, intfStatus] : status_->intfStatus()) {
    for (const auto& [prefix, binding] : intfStatus->prefixBinding()) {
      PrefixBindingAttrs attrs = binding->addrAttrs();
      if (!isWritten(attrs)) continue;
      rewrite(attrs.allotmentTime);
      binding->addrAttrsIs(std::move(attrs));
    }
  }
}

AllotmentClock::AllotmentClock(Fenna::Ptr<Status> status) : status_(std::move(status)) {
  const StoredClock stored =
      readStoredClock(status_->allotmentBootId(), status_->allotmentUtcOffset());
  if (!stored.step) {
    // The times come before the boot id, so that they are never marked as this boot's while still
    // uncapped.
    rewriteAll([](Fenna::Duration& time) { time = restoredAllotmentTime(time); });
    status_->allotmentBootIdIs(stored.bootId);
    status_->allotmentUtcOffsetIs(stored.utcOffset);
  } else if (*stored.step != 0) {
    Vek::logWarning(
        "the UTC clock has stepped by {:+.3f} s since the bindings were written; "
        "their allotment times move with it",
        *stored.step);
    handleStep(*stored.step);
  }
  on(Fenna::Ptr<Vek::ClockSteps>(&Vek::clockSteps()), &Vek::ClockSteps::stepAttr,
     &AllotmentClock::handleStep);
}

void AllotmentClock::handleStep(Fenna::Duration step) {
  TRACE(1, "Moving allotment times by {} s", step);
  // With offset 100 and time 1000, a step of 5 gives 105 and 1005: the boot clock reads 900 both
  // times.
  status_->allotmentUtcOffsetIs(status_->allotmentUtcOffset() + step);
  rewriteAll([step](Fenna::Duration& time) { time += step; });
}

}  // namespace Ip::Helper::DhcpRelay
