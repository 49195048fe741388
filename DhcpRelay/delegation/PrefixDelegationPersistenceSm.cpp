/*
 * Carries changes of bindings and releases into the database file by way of two backlogs of keys.
 * The watch handlers queue a key and start the timer task, the timer starts the database task, and
 * that calls `writeBacklog()`, which looks up what a key stands for at that moment and inserts or
 * deletes its row. On failure the keys stay and the same timer tries again. Handlers must call
 * `scheduleBacklog()` before they queue, as it starts the timer only for an empty backlog.
 */
#include "DhcpRelay/delegation/PrefixDelegationPersistenceSm.h"

#include "platform/runtime/Log.h"
#include "platform/services/ChangeNumber.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Sm = PrefixDelegationPersistenceSm;

// A state dump holds its lock for a fraction of a second.
constexpr Fenna::Duration kLockedRetryDelay = 0.25;
// A full or read-only file system is mended by hand; an attempt costs a failed statement.
constexpr Fenna::Duration kFaultRetryDelay = 1;
constexpr Fenna::Duration kLockWaitAtExit = 2;

}  // namespace

Sm::PrefixDelegationPersistenceSm(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  on(in_.dhcpRelayShadowConfig, &Config::pdRoutesPersistenceEnabledAttr,
     &Sm::handlePdRoutesPersistence);
  handleReconciliationOfPdRoutes();
  // Set only now, because the reconciliation reads it to tell a restart from a reboot. Set
  // earlier, an empty status after a reboot would pass for a restart, and the stored rows would be
  // queued for deletion instead of restored.
  in_.dhcpRelayStatus->pdReconciliationIs(PdRoutesReconciliation::reconciled);
  on(in_.localBindings, &BindingWatch::addedAttr, &Sm::updatePdRouteInDatabase);
  on(in_.localBindings, &BindingWatch::changedAttr, &Sm::updatePdRouteInDatabase);
  on(in_.localBindings, &BindingWatch::removedAttr, &Sm::handleBindingRemoved);
  if (in_.syncReleases) {
    on(in_.syncReleases, &SyncReleases::syncReleaseAttr, &Sm::handleReleaseUpdate);
    onEach(in_.syncReleases, &SyncReleases::syncReleaseAttr, &SyncRelease::attrsAttr,
           &Sm::handleReleaseUpdate);
  }
}

Sm::~PrefixDelegationPersistenceSm() {
  TRACE_ENTRY();
  database_.deletePdRoutesDatabase();
}

void Sm::updatePdRouteInDatabase(const Pelko::IntfId& intf, const PrefixBinding& binding,
                                 const PrefixBindingAttrs& before) {
  // A new binding can be announced before its attributes are set, with its address still zero; the
  // change that sets them queues the row.
  if (!enabled() || binding.addrAttrs().clientAddr.isZero()) return;
  const Pelko::Ip6Prefix& prefix = binding.prefix();
  const L3::VrfName& vrf = binding.addrAttrs().vrfName;
  TRACE_ENTRY(" intf: {} pfx: {} vrf: {}", intf, prefix, vrf);
  handlePdRouteUpdate({intf, prefix, vrf});
  // The VRF is part of the row's key, so a move from red to blue queues both: blue finds the
  // binding and is inserted, red finds none in that VRF and is deleted.
  if (before.vrfName != vrf && isWritten(before))
    handlePdRouteUpdate({intf, prefix, before.vrfName});
}

void Sm::handleBindingRemoved(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  if (!enabled()) return;
  TRACE_ENTRY(" intf: {} pfx: {} vrf: {}", intf, binding.prefix(), binding.addrAttrs().vrfName);
  handlePdRouteUpdate({intf, binding.prefix(), binding.addrAttrs().vrfName});
}

void Sm::scheduleBacklog() {
  // Later changes leave the running timer alone: with an interval of 5 seconds, changes at 0 and 4
  // are both written at 5, and a steady stream cannot put the write off.
  if (backlog() == 0) pdRoutesTimerTask_.scheduleTaskDelay(in_.dhcpRelayShadowConfig->interval());
}

void Sm::handlePdRouteUpdate(const IntfPrefixKey& key) {
  TRACE_ENTRY();
  scheduleBacklog();
  queue(key);
}

void Sm::handleReleaseUpdate(const Fenna::String& name) {
  if (!enabled()) return;
  scheduleBacklog();
  releaseBacklog_.insert(name);
}

void Sm::handleTimerTask() {
  TRACE_ENTRY();
  if (backlog() > 0) pdRoutesDbTask_.scheduleTask();
}

void Sm::handlePdRoutesDbTaskRun() {
  TRACE_ENTRY();
  const std::size_t waiting = backlog();
  writeBacklog();
  const std::size_t remaining = backlog();
  if (remaining > 0 && !retrying_) pdRoutesDbTask_.scheduleTask();
  // A moved file makes `writeBacklog()` queue every binding, so more can remain than waited: with
  // 2 before and 10 after, the `min` gives 0 where the unsigned difference would wrap.
  TRACE(4,
        "PrefixDelegationPersistenceSm: pdRoutesProcessToDb {}, processed {} items, remaining {} "
        "items ",
        remaining > 0 ? "yielding" : "finished", waiting - std::min(waiting, remaining), remaining);
}

void Sm::handlePdRoutesPersistence() {
  TRACE_ENTRY();
  if (!enabled()) {
    intfPrefixBacklog_.clear();
    releaseBacklog_.clear();
    pdRoutesTimerTask_.cancel();
    pdRoutesDbTask_.cancel();
    retrying_ = locked_ = reopened_ = false;
    return database_.deletePdRoutesDatabase();
  }
  queueAllBindings();
  writeBacklog();
}

bool Sm::handleExit() {
  if (!enabled()) return true;
  database_.lockWaitIs(kLockWaitAtExit);
  writeBacklog();
  if (backlog() == 0) return true;
  Vek::logError("{}: changes not stored: {}", in_.persistentDatabasePath, backlog());
  return false;
}

bool Sm::handleDirChecked() {
  if (enabled() && database_.moved()) writeBacklog();
  return true;
}

// It comes amid a write of the journal, maybe in a notification: the write is a turn of its own.
bool Sm::handleJournalBehind() {
  if (enabled() && backlog() > 0 && !retrying_) pdRoutesDbTask_.scheduleTask();
  return true;
}

void Sm::queue(const IntfPrefixKey& key) {
  // A key that waits already keeps its first number. Queued at change 10 and again at 15, it must
  // stay at 10, or the file would claim changes that it lacks.
  intfPrefixBacklog_.try_emplace(key, AgentBase::changeNumber());
}

// The file lacks the change that queued a key, and holds every one before the first such.
U64 Sm::storedThrough(Backlog::const_iterator unwritten) const {
  U64 through = AgentBase::changeNumber();
  // The map is sorted by key, not by number, so every waiting key is looked at. With the agent at
  // change 20 and keys queued at 12 and 17, the result is 11; a number of 0 stays 0 rather than
  // wrapping.
  for (; unwritten != intfPrefixBacklog_.end(); ++unwritten) {
    through = std::min(through, unwritten->second - std::min<U64>(unwritten->second, 1));
  }
  return through;
}

void Sm::queueAllBindings() {
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& binding) {
    queue({intf, binding.prefix(), binding.addrAttrs().vrfName});
  });
  if (!in_.syncReleases) return;
  for (const auto& name : in_.syncReleases->syncRelease().keys()) releaseBacklog_.insert(name);
}

// Nothing of a transaction that fails is in the file, so its keys stay for the next attempt.
void Sm::writeBacklog() {
  if (database_.moved()) {
    Vek::logWarning("{} was removed or replaced: every binding is written to the file there now",
                    in_.persistentDatabasePath);
    database_.close();
    queueAllBindings();
    // Kept in a member, so that the reconciliation below still happens if this attempt cannot open
    // the file and a later one does.
    reopened_ = true;
  }
  Result result = database_.createRoutesDatabase();
  if (result == Result::done && std::exchange(reopened_, false)) reconcilingOnRestart();
  // Taken after the queueing above: a key added in front of `unwritten` would be skipped by the
  // loop, then erased as if written.
  auto unwritten = intfPrefixBacklog_.begin();
  auto unwrittenRelease = releaseBacklog_.begin();
  if (result == Result::done) {
    const auto yielding = [this] {
      return pdRoutesDbTask_.running() && pdRoutesDbTask_.taskShouldYield();
    };
    bool yielded = false;
    while (unwritten != intfPrefixBacklog_.end() && result == Result::done && !yielded) {
      database_.beginSqliteTransaction();
      result = pdRouteBacklogProcessElem((unwritten++)->first);
      yielded = yielding();
    }
    // Releases carry no number: a start takes those of both stores.
    while (unwrittenRelease != releaseBacklog_.end() && result == Result::done && !yielded) {
      database_.beginSqliteTransaction();
      result = releaseBacklogProcessElem(*unwrittenRelease++);
      yielded = yielding();
    }
    // The number goes into the same transaction as the rows that it vouches for, so the file
    // cannot hold one without the other.
    if (result == Result::done && unwritten != intfPrefixBacklog_.begin()) {
      result = database_.storedThroughIs(storedThrough(unwritten));
    }
    if (result == Result::done) {
      result = database_.endSqliteTransaction();
    } else {
      database_.rollBackSqliteTransaction();
    }
  }

  const bool wasLocked = std::exchange(locked_, result == Result::busy);
  retrying_ = result != Result::done;
  if (!retrying_) {
    intfPrefixBacklog_.erase(intfPrefixBacklog_.begin(), unwritten);
    releaseBacklog_.erase(releaseBacklog_.begin(), unwrittenRelease);
    if (backlog() == 0 && database_.recovered()) {
      Vek::logWarning("{} takes writes again, and holds every change", in_.persistentDatabasePath);
    }
    return;
  }
  if (locked_ && !wasLocked)
    Vek::logWarning("{} is locked; trying again", in_.persistentDatabasePath);
  pdRoutesTimerTask_.scheduleTaskDelay(locked_ ? kLockedRetryDelay : kFaultRetryDelay);
}

Sm::Result Sm::pdRouteBacklogProcessElem(const IntfPrefixKey& key) {
  TRACE_ENTRY();
  const auto binding = bindingOf(key);
  // The row carries the present change number, since it holds the binding as it is now; a start
  // that goes by the journal restores the rows numbered above the journal's last change.
  return binding ? database_.insertPdRoute(*binding, key.intfId, sentTimeOf(key.intfId, *binding),
                                           AgentBase::changeNumber())
                 : database_.deletePdRoute(key);
}

Sm::Result Sm::releaseBacklogProcessElem(const Fenna::String& name) {
  const auto release = in_.syncReleases ? in_.syncReleases->syncRelease(name) : nullptr;
  return release ? database_.insertRelease(name, release->attrs()) : database_.deleteRelease(name);
}

std::optional<Fenna::Duration> Sm::sentTimeOf(const Pelko::IntfId& intf,
                                              const PrefixBinding& binding) const {
  if (binding.source() != Source::remote || !in_.published) return std::nullopt;
  const auto sent = findBinding(*in_.published, intf, binding.prefix());
  // The published copy counts only if it is of the same client and, below, alike in all attributes
  // but the allotment time. Otherwise it describes another state of the prefix, and `restore()`
  // would publish this binding with a time that was never its own.
  if (!sent || sent->source() != Source::remote || sent->duid() != binding.duid()) {
    return std::nullopt;
  }
  if (!isSameButAllotmentTime(sent->addrAttrs(), binding.addrAttrs())) return std::nullopt;
  return sent->addrAttrs().allotmentTime;
}

Fenna::Ptr<const PrefixBinding> Sm::bindingOf(const IntfPrefixKey& key) const {
  const auto binding = findBinding(*in_.dhcpRelayStatus, key.intfId, key.pbAssignedAddr);
  return binding && binding->addrAttrs().vrfName == key.vrfName ? binding : nullptr;
}

}  // namespace Ip::Helper::DhcpRelay
