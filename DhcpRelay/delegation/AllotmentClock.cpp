#include "DhcpRelay/delegation/AllotmentClock.h"

#include <cmath>

#include "DhcpRelay/delegation/BindingWatch.h"
#include "platform/runtime/ClockSteps.h"
#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {

Fenna::Duration restoredAllotmentTime(Fenna::Duration stored) {
  return std::min(stored, Vek::System::currentTimeUtc());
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
  Vek::ClockSteps& steps = Vek::clockSteps();
  steps.check();
  const Fenna::String boot = Vek::System::bootId();
  const Fenna::Duration offset = Vek::System::currentTimeUtc() - Vek::System::currentBootTime();
  if (status_->allotmentBootId() == boot) {
    const Fenna::Duration step = offset - status_->allotmentUtcOffset();
    if (std::abs(step) >= Vek::ClockSteps::kStepThreshold) {
      Vek::logWarning(
          "the UTC clock has stepped by {:+.3f} s since the bindings were written; "
          "their allotment times move with it",
          step);
      handleStep(step);
    }
  } else {
    // Written in another boot, or before the boot was recorded: UTC is all there is.
    const Fenna::Duration now = Vek::System::currentTimeUtc();
    rewriteAll([now](Fenna::Duration& time) { time = std::min(time, now); });
    status_->allotmentBootIdIs(boot);
    status_->allotmentUtcOffsetIs(offset);
  }
  on(Fenna::Ptr<Vek::ClockSteps>(&steps), &Vek::ClockSteps::stepAttr, &AllotmentClock::handleStep);
}

void AllotmentClock::handleStep(Fenna::Duration step) {
  TRACE(1, "Moving allotment times by {} s", step);
  status_->allotmentUtcOffsetIs(status_->allotmentUtcOffset() + step);
  rewriteAll([step](Fenna::Duration& time) { time += step; });
}

}  // namespace Ip::Helper::DhcpRelay
