/*
 * Mirrors one status object into another that readers share. The handlers read the local status
 * afresh, so the same function serves an addition, a removal and the constructor's first pass.
 * Counter changes instead collect in changedVlans_ under one timer, and the copy runs when that
 * fires or when the configuration carries a newer request time.
 */
#include "DhcpRelay/snooping/StatusSm.h"

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/snooping/DhcpSnoopingCounter.h"

namespace Bridging::DhcpSnooping {
namespace {

constexpr Fenna::Duration kCounterUpdateInterval = 5.0;

}  // namespace

void withdrawStatus(Status& status) {
  status.bridgingEnabledIs(false);
  status.enabledIs(false);
  status.vlanStatusDelAll();
  status.snoopingServerVlanDelAll();
}

StatusSm::StatusSm(const Inputs& inputs)
    : config_(inputs.dhcpSnoopingCounterConfig),
      shared_(inputs.dhcpSnoopingStatus),
      local_(inputs.localDhcpSnoopingStatus) {
  on(config_, &CounterConfig::counterUpdateRequestTimeAttr, &StatusSm::handleCounterUpdateRequest);
  on(local_, &Status::enabledAttr, &StatusSm::handleEnabled);
  on(local_, &Status::bridgingEnabledAttr, &StatusSm::handleEnabled);
  on(local_, &Status::vlanStatusAttr, &StatusSm::handleVlanStatus);
  on(local_, &Status::snoopingServerVlanAttr, &StatusSm::handleSnoopingServerVlan);
  onEach(local_, &Status::vlanStatusAttr, &VlanStatus::anyAttr, &StatusSm::handleCounter);
  on(local_->debugCounters(), &DebugCounters::anyAttr, &StatusSm::doScheduleCounterUpdate);

  handleEnabled();
  // Adding comes before removing what an earlier run left, lest the run control see no VLAN.
  for (const Status* status : {local_.get(), static_cast<const Status*>(shared_.get())}) {
    for (const VlanId vlan : status->vlanStatus().keys()) handleVlanStatus(vlan);
    for (const VlanId vlan : status->snoopingServerVlan().keys()) handleSnoopingServerVlan(vlan);
  }
  doUpdateCounters();
}

// Bridging is published as on only while snooping itself is on: a local enabled of false with
// bridging true gives a shared false.
void StatusSm::handleEnabled() {
  shared_->enabledIs(local_->enabled());
  const bool bridging = local_->enabled() && local_->bridgingEnabled();
  TRACE(3, " {} bridging", bridging ? "enabling" : "disabling");
  shared_->bridgingEnabledIs(bridging);
}

void StatusSm::handleVlanStatus(VlanId vlan) {
  if (local_->vlanStatusHas(vlan)) {
    shared_->vlanStatusIs(vlan);
    handleCounter(vlan);
  } else {
    shared_->vlanStatusDel(vlan);
  }
}

void StatusSm::handleSnoopingServerVlan(VlanId vlan) {
  if (local_->snoopingServerVlanHas(vlan)) {
    shared_->snoopingServerVlanIs(vlan);
  } else {
    shared_->snoopingServerVlanDel(vlan);
  }
}

void StatusSm::handleCounter(VlanId vlan) {
  changedVlans_.insert(vlan);
  doScheduleCounterUpdate();
}

void StatusSm::handleCounterUpdateRequest() {
  // With 100 stored, a request time of 120 copies at once and stores 120; the same 120 seen again
  // copies nothing.
  if (shared_->counterUpdateTime() < config_->counterUpdateRequestTime()) return doUpdateCounters();
  TRACE(3, "Counters in Vaultra are more recent than request time");
}

void StatusSm::doScheduleCounterUpdate() {
  // A pending deadline is left alone. Pushing it back on each change would let steady traffic put
  // off the copy without end; changes at 0 and 3 seconds both go out at 5.
  if (counterUpdate_.armed()) return;
  counterUpdate_.timeMinIs(Vek::System::currentTime() + kCounterUpdateInterval);
}

void StatusSm::doUpdateCounters() {
  TRACE_ENTRY();
  // The set is emptied as the walk begins. A VLAN deleted since it was queued no longer has a
  // status to copy, and is skipped.
  for (const VlanId vlan : std::exchange(changedVlans_, {})) {
    const auto from = local_->vlanStatus(vlan);
    const auto to = shared_->vlanStatus(vlan);
    if (from && to) copyCounters(*from, *to);
  }
  copyCounters(*local_->debugCounters(), *shared_->debugCountersIs());
  counterUpdate_.timeMinIs(Fenna::kNever);
  // Written last, so that a reader who finds its request time here finds the counters already
  // copied.
  shared_->counterUpdateTimeIs(config_->counterUpdateRequestTime());
}

}  // namespace Bridging::DhcpSnooping
