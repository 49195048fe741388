#include "DhcpRelay/delegation/PrefixDelegationPersistenceSm.h"

#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Sm = PrefixDelegationPersistenceSm;

// A state dump holds its lock for a fraction of a second.
constexpr Fenna::Duration kLockedRetryDelay = 0.25;
constexpr Fenna::Duration kLockWaitAtExit = 2;

}  // namespace

Sm::PrefixDelegationPersistenceSm(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  on(in_.dhcpRelayShadowConfig, &Config::pdRoutesPersistenceEnabledAttr,
     &Sm::handlePdRoutesPersistence);
  handleReconciliationOfPdRoutes();
  in_.dhcpRelayStatus->pdReconciliationIs(PdRoutesReconciliation::reconciled);
  on(in_.localBindings, &BindingWatch::addedAttr, &Sm::updatePdRouteInDatabase);
  on(in_.localBindings, &BindingWatch::changedAttr, &Sm::updatePdRouteInDatabase);
  on(in_.localBindings, &BindingWatch::removedAttr, &Sm::handleBindingRemoved);
}

Sm::~PrefixDelegationPersistenceSm() {
  TRACE_ENTRY();
  database_.deletePdRoutesDatabase();
}

void Sm::updatePdRouteInDatabase(const Pelko::IntfId& intf, const PrefixBinding& binding,
                                 const PrefixBindingAttrs& before) {
  if (!enabled() || binding.addrAttrs().clientAddr.isZero()) return;
  const Pelko::Ip6Prefix& prefix = binding.prefix();
  const L3::VrfName& vrf = binding.addrAttrs().vrfName;
  TRACE_ENTRY(" intf: {} pfx: {} vrf: {}", intf, prefix, vrf);
  handlePdRouteUpdate({intf, prefix, vrf});
  if (before.vrfName != vrf && isWritten(before))
    handlePdRouteUpdate({intf, prefix, before.vrfName});
}

void Sm::handleBindingRemoved(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  if (!enabled()) return;
  TRACE_ENTRY(" intf: {} pfx: {} vrf: {}", intf, binding.prefix(), binding.addrAttrs().vrfName);
  handlePdRouteUpdate({intf, binding.prefix(), binding.addrAttrs().vrfName});
}

void Sm::handlePdRouteUpdate(IntfPrefixKey key) {
  TRACE_ENTRY();
  if (intfPrefixBacklog_.empty()) {
    pdRoutesTimerTask_.scheduleTaskDelay(in_.dhcpRelayShadowConfig->interval());
  }
  intfPrefixBacklog_.insert(std::move(key));
}

void Sm::handleTimerTask() {
  TRACE_ENTRY();
  if (!intfPrefixBacklog_.empty()) pdRoutesDbTask_.scheduleTask();
}

void Sm::handlePdRoutesDbTaskRun() {
  TRACE_ENTRY();
  const std::size_t waiting = intfPrefixBacklog_.size();
  writeBacklog();
  const std::size_t remaining = intfPrefixBacklog_.size();
  if (remaining > 0 && !locked_) pdRoutesDbTask_.scheduleTask();
  TRACE(4,
        "PrefixDelegationPersistenceSm: pdRoutesProcessToDb {}, processed {} items, remaining {} "
        "items ",
        remaining > 0 ? "yielding" : "finished", waiting - remaining, remaining);
}

void Sm::handlePdRoutesPersistence() {
  TRACE_ENTRY();
  if (!enabled()) {
    intfPrefixBacklog_.clear();
    pdRoutesTimerTask_.cancel();
    pdRoutesDbTask_.cancel();
    return database_.deletePdRoutesDatabase();
  }
  queueAllBindings();
  writeBacklog();
}

bool Sm::handleExit() {
  if (intfPrefixBacklog_.empty()) return true;
  database_.lockWaitIs(kLockWaitAtExit);
  writeBacklog();
  if (intfPrefixBacklog_.empty()) return true;
  Vek::logError("{}: changes not stored: {}", in_.persistentDatabasePath,
                intfPrefixBacklog_.size());
  return false;
}

void Sm::queueAllBindings() {
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& binding) {
    intfPrefixBacklog_.insert({intf, binding.prefix(), binding.addrAttrs().vrfName});
  });
}

// Only a lock is worth another attempt: rows that fail for any other cause are dropped.
void Sm::writeBacklog() {
  Result result = database_.createRoutesDatabase();
  auto unwritten = intfPrefixBacklog_.end();
  if (result == Result::done) {
    unwritten = intfPrefixBacklog_.begin();
    while (unwritten != intfPrefixBacklog_.end() && result != Result::busy) {
      database_.beginSqliteTransaction();
      result = pdRouteBacklogProcessElem(*unwritten++);
      if (pdRoutesDbTask_.running() && pdRoutesDbTask_.taskShouldYield()) break;
    }
    if (result == Result::busy) {
      database_.rollBackSqliteTransaction();
    } else {
      result = database_.endSqliteTransaction();
    }
  }

  const bool wasLocked = std::exchange(locked_, result == Result::busy);
  if (!locked_) return void(intfPrefixBacklog_.erase(intfPrefixBacklog_.begin(), unwritten));
  if (!wasLocked) Vek::logWarning("{} is locked; trying again", in_.persistentDatabasePath);
  pdRoutesTimerTask_.scheduleTaskDelay(kLockedRetryDelay);
}

Sm::Result Sm::pdRouteBacklogProcessElem(const IntfPrefixKey& key) {
  TRACE_ENTRY();
  const auto binding = bindingOf(key);
  return binding ? database_.insertPdRoute(*binding, key.intfId) : database_.deletePdRoute(key);
}

Fenna::Ptr<const PrefixBinding> Sm::bindingOf(const IntfPrefixKey& key) const {
  const auto binding = findBinding(*in_.dhcpRelayStatus, key.intfId, key.pbAssignedAddr);
  return binding && binding->addrAttrs().vrfName == key.vrfName ? binding : nullptr;
}

}  // namespace Ip::Helper::DhcpRelay
