/*
 * Keeps a local and a published set of counters in step. The constructor registers its reactions
 * and then loads the local set from the published one. After that, changes of the local set arm
 * one timer, whose expiry copies the whole set out; a request for newer counts makes the same copy
 * at once. Resets zero the local set and reach the published one by that copy, while the removal
 * of an interface is passed on directly.
 */
#include "DhcpRelay/common/DhcpRelayCountersSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// Counted from the first change, since later ones find the timer armed and do not push it back:
// changes at 0, 2 and 4 seconds go out together at 5.
constexpr Fenna::Duration kPublicationDelay = 5.0;

// The counts of every packet, which mark the counters instead of notifying (see Counters.cpp).
constexpr std::array kPacketTotals{
    &CounterStatus::totalRequestsReceivedAttr, &CounterStatus::totalRequestsForwardedAttr,
    &CounterStatus::totalRequestsDroppedAttr,  &CounterStatus::totalRepliesReceivedAttr,
    &CounterStatus::totalRepliesForwardedAttr, &CounterStatus::totalRepliesDroppedAttr,
};
constexpr std::array kTotals{
    &CounterStatus::totalRequestsForwardedWithNonSubnetIpAttr,
    &CounterStatus::totalRequestsForwardedWithCrossVrfIpAttr,
    &CounterStatus::totalRequestsDroppedByOption79Attr,
};
// Copied and published like the totals, but resetAllCounters leaves them as they are.
constexpr std::array kGauges{
    &CounterStatus::numSmartRelayedHostsAttr,
    &CounterStatus::numAllSubnetsHostsv6Attr,
};
// These have no reaction of their own: whoever changes them has to set countedAttr for the change
// to schedule a publication.
constexpr std::array kIntfCounters{
    &CounterIntfStatus::requestsReceivedAttr, &CounterIntfStatus::requestsForwardedAttr,
    &CounterIntfStatus::requestsDroppedAttr,  &CounterIntfStatus::repliesReceivedAttr,
    &CounterIntfStatus::repliesForwardedAttr, &CounterIntfStatus::repliesDroppedAttr,
};
// A reset of one interface leaves these alone.
constexpr std::array kExtraIntfCounters{
    &CounterIntfStatus::requestsForwardedWithNonSubnetIpAttr,
    &CounterIntfStatus::requestsForwardedWithCrossVrfIpAttr,
    &CounterIntfStatus::requestsDroppedByOption79Attr,
};

template <class E>
void copy(const auto& attrs, const E& from, E& to) {
  for (const auto attr : attrs) (to.*attr).is((from.*attr).get());
}

void zero(const auto& attrs, auto& entity) {
  for (const auto attr : attrs) (entity.*attr).is(0);
}

}  // namespace

void copyDhcpRelayCounters(const CounterStatus& from, CounterStatus& to) {
  for (const auto& [intf, counters] : from.counterIntfStatus()) {
    const auto target = to.counterIntfStatusIs(intf);
    target->lastResetTimeIs(counters->lastResetTime());
    copy(kIntfCounters, *counters, *target);
    copy(kExtraIntfCounters, *counters, *target);
  }
  to.lastResetAllTimeIs(from.lastResetAllTime());
  copy(kPacketTotals, from, to);
  copy(kTotals, from, to);
  copy(kGauges, from, to);
}

DhcpRelayCountersSm::DhcpRelayCountersSm(const Inputs& inputs)
    : config_(inputs.dhcpRelayCounterConfig),
      local_(inputs.counterStatus),
      published_(inputs.dhcpRelayStatus->counterStatusIs()),
      publication_(*this, inputs.timerWheel, &DhcpRelayCountersSm::doUpdateCountersLocalToVaultra) {
  using Sm = DhcpRelayCountersSm;
  on(config_, &CounterConfig::resetAllCountersRequestAttr, &Sm::resetAllCounters);
  on(config_, &CounterConfig::counterUpdateRequestTimeAttr, &Sm::handleCounterUpdateRequest);
  onEach(config_, &CounterConfig::intfConfigAttr, &IntfCounterConfig::resetCountersRequestAttr,
         &Sm::resetCounters);
  // An entry swapped for another under the same name counts as a reset request. A new entry has no
  // `replaced`, and a removed one is no longer in the configuration, so neither resets anything.
  on(config_, &CounterConfig::intfConfigAttr,
     [this](const Pelko::IntfId& intf, const Fenna::Ptr<IntfCounterConfig>& replaced) {
       if (replaced && config_->intfConfigHas(intf)) resetCounters(intf);
     });

  // The counts of packets mark the counters; every other change notifies.
  on(local_, &CounterStatus::countedAttr, [this] {
    // The publication itself clears the mark, and that change must not schedule another one.
    if (local_->countedAttr.get()) doScheduleCounterUpdate();
  });
  for (const auto total : kTotals) on(local_, total, &Sm::doScheduleCounterUpdate);
  for (const auto gauge : kGauges) on(local_, gauge, &Sm::doScheduleCounterUpdate);
  on(local_, &CounterStatus::lastResetAllTimeAttr, &Sm::doScheduleCounterUpdate);
  on(local_, &CounterStatus::coalesceUpdatesToVaultraAttr, &Sm::handleCoalescedUpdates);
  on(local_, &CounterStatus::counterIntfStatusAttr, &Sm::handleCounterIntfStatus);
  const auto schedule = [this](const Pelko::IntfId&) { doScheduleCounterUpdate(); };
  onEach(local_, &CounterStatus::counterIntfStatusAttr, &CounterIntfStatus::lastResetTimeAttr,
         schedule);
  for (const auto counter : kExtraIntfCounters) {
    onEach(local_, &CounterStatus::counterIntfStatusAttr, counter, schedule);
  }

  copyDhcpRelayCounters(*published_, *local_);
  for (const auto total : kPacketTotals) {
    // Loaded packet totals do not notify, so one that is not zero, such as 7 requests received,
    // marks the counters and so schedules a publication.
    if (((*local_).*total).get() != 0) local_->countedAttr.is(true);
  }
}

void DhcpRelayCountersSm::handleCounterIntfStatus(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for intf: {}", intf);
  if (local_->counterIntfStatusHas(intf)) {
    published_->counterIntfStatusIs(intf);
  } else {
    // The copy removes nothing, so a vanished interface has to be deleted here.
    published_->counterIntfStatusDel(intf);
  }
  doScheduleCounterUpdate();
}

void DhcpRelayCountersSm::handleCounterUpdateRequest() {
  TRACE_ENTRY();
  // A publication at or after the requested time already serves the request: with one made at 100,
  // a request for 100 returns here and one for 101 publishes at once.
  if (config_->counterUpdateRequestTime() <= published_->counterUpdateTime()) {
    TRACE(3, "Counters in Vaultra are already up-to-date");
    return;
  }
  doUpdateCountersLocalToVaultra();
}

void DhcpRelayCountersSm::handleCoalescedUpdates() {
  TRACE_ENTRY();
  if (!local_->coalesceUpdatesToVaultra()) doUpdateCountersLocalToVaultra();
}

void DhcpRelayCountersSm::resetAllCounters() {
  TRACE_ENTRY();
  zero(kPacketTotals, *local_);
  zero(kTotals, *local_);
  for (const auto& [intf, counters] : local_->counterIntfStatus()) {
    zero(kExtraIntfCounters, *counters);
    resetCounters(intf);
  }
  local_->lastResetAllTimeIs(Vek::System::currentTime());
}

void DhcpRelayCountersSm::resetCounters(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for {}", intf);
  // An interface without counters is ignored, and the totals over all interfaces are not lowered
  // by what is cleared here.
  if (const auto counters = local_->counterIntfStatus(intf)) {
    zero(kIntfCounters, *counters);
    counters->lastResetTimeIs(Vek::System::currentTime());
    local_->countedAttr.is(true);
  }
}

// Runs for many changes of the counters, so it neither traces nor reads the clock while pending.
void DhcpRelayCountersSm::doScheduleCounterUpdate() {
  if (!publication_.armed()) publication_.timeMinIs(Vek::System::currentTime() + kPublicationDelay);
}

void DhcpRelayCountersSm::doUpdateCountersLocalToVaultra() {
  TRACE_ENTRY();
  copyDhcpRelayCounters(*local_, *published_);
  // Cleared so that the next counted packet changes it to true again, which is what arms the
  // timer.
  local_->countedAttr.is(false);
  // After a publication on request this cancels the pending one, whose changes have just gone out.
  publication_.timeMinIs(Fenna::kNever);
  published_->counterUpdateTimeIs(Vek::System::currentTime());
}

}  // namespace Ip::Helper::DhcpRelay
