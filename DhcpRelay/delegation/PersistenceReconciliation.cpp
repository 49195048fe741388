// The start of the persistence machine. After a restart of the agent alone the status has kept the
// bindings, and the file is made to match it. After a reboot (a reload) the status is empty, and
// the rows that are still valid go back into it, their allotment times read as AllotmentClock.h
// says. A journal that lost lines may lack a binding that the file has, which is restored before
// the file is made to match.
//
// A journal that fell behind restored an older status than the agent had, and the file may be
// older still: each store knows the number of the last change that it took, and the one that took
// writes the longer holds over. Where that is the file, its rows are restored as after a reboot,
// and a binding without a row, released while the journal could not say so, is dropped. Where it
// is the journal, the file had stopped first, and is made to match it as after any restart, but
// for the rows that it took after the journal stopped.

#include "DhcpRelay/delegation/AllotmentClock.h"
#include "DhcpRelay/delegation/PrefixDelegationPersistenceSm.h"
#include "platform/runtime/Log.h"
#include "platform/services/ChangeNumber.h"

namespace Ip::Helper::DhcpRelay {

using Sm = PrefixDelegationPersistenceSm;

void Sm::handleReconciliationOfPdRoutes() {
  TRACE_ENTRY();
  // Only the first start in a process finds the status as the journal left it.
  using AgentBase::JournalState;
  const auto journal = std::exchange(AgentBase::settings().journal, JournalState::whole);
  if (!enabled()) return database_.deletePdRoutesDatabase();
  const auto stored = database_.storedThrough();
  // A later start compares the numbers of this run with those that the file keeps.
  if (stored) AgentBase::changeNumber() = std::max(AgentBase::changeNumber(), *stored);
  if (journal == JournalState::behind && reconcilingOverJournal(stored)) {
    // The file held over the journal, or could not tell what was released.
  } else if (in_.dhcpRelayStatus->pdReconciliation() == PdRoutesReconciliation::reconciled) {
    if (journal == JournalState::damaged) restoreRowsNotInStatus();
    reconcilingOnRestart();
  } else {
    reconcilingOnReload();
  }
  writeBacklog();
}

bool Sm::reconcilingOverJournal(std::optional<U64> stored) {
  TRACE_ENTRY();
  const U64 journal = AgentBase::settings().journalThrough;
  const Fenna::String& file = in_.persistentDatabasePath;
  if (stored && *stored < journal) {
    Vek::logWarning(
        "the journal holds over {}: it took writes until change {}, and the file until "
        "change {}; the file is made to match",
        file, journal, *stored);
    // A write that left others waiting may have stored rows after the journal stopped.
    database_.readAllDhcpRoutesFromDatabase([&](const PdRoute& route) {
      if (route.changeNumber > journal) restore(route);
    });
    restoreReleases();
    return false;
  }
  std::unordered_set<const PrefixBinding*> restored;
  // A file that is new or unread cannot tell a released binding; what the status has is kept.
  if (!reconcilingOnReload(&restored)) {
    Vek::logWarning("the journal holds over {}: the file is new, or cannot be read", file);
    queueAllBindings();
    return true;
  }
  if (stored) {
    Vek::logWarning(
        "{} holds over the journal: it took writes until change {}, and the journal "
        "until change {}",
        file, *stored, journal);
  } else {
    Vek::logWarning(
        "{} holds over the journal, which fell behind: the file does not say until when "
        "it took writes",
        file);
  }
  std::vector<std::pair<Pelko::IntfId, Pelko::Ip6Prefix>> released;
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& binding) {
    if (!restored.contains(&binding)) released.emplace_back(intf, binding.prefix());
  });
  for (const auto& [intf, prefix] : released) {
    in_.dhcpRelayStatus->intfStatus(intf)->prefixBindingDel(prefix);
  }
  if (!released.empty()) {
    Vek::logWarning("{}: bindings of the journal that it lacks, dropped as released: {}", file,
                    released.size());
  }
  return true;
}

void Sm::reconcilingOnRestart() {
  TRACE_ENTRY();
  std::unordered_set<const PrefixBinding*> stored;
  database_.readAllDhcpRoutesFromDatabase([&](const PdRoute& route) {
    const auto binding = bindingOf(route.key);
    if (binding && binding->addrAttrs() == route.addrAttrs && binding->source() == route.source &&
        sentTimeOf(route.key.intfId, *binding) == route.sentTime) {
      stored.insert(binding.get());
    } else {
      queue(route.key);
    }
  });
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& binding) {
    if (stored.contains(&binding)) return;
    queue({intf, binding.prefix(), binding.addrAttrs().vrfName});
  });
  if (!in_.syncReleases) return;
  // The releases are few: every one is written again, and every row that is not one goes.
  database_.readAllReleases(
      [&](const Fenna::String& name, const SyncReleaseAttrs&) { releaseBacklog_.insert(name); });
  for (const auto& name : in_.syncReleases->syncRelease().keys()) releaseBacklog_.insert(name);
}

// After a reboot the status has none; after a journal that fell behind, whichever store holds
// over, the file adds what the journal could not say. A release that has ended goes when the merge
// takes them.
void Sm::restoreReleases() {
  if (!in_.syncReleases) return;
  database_.readAllReleases([&](const Fenna::String& name, const SyncReleaseAttrs& release) {
    if (!in_.syncReleases->syncReleaseHas(name))
      in_.syncReleases->syncReleaseIs(name)->attrsIs(release);
  });
}

bool Sm::reconcilingOnReload(std::unordered_set<const PrefixBinding*>* restored) {
  TRACE_ENTRY();
  restoreReleases();
  return database_.readAllDhcpRoutesFromDatabase([&](const PdRoute& stored) {
    const auto binding = restore(stored);
    if (!binding) return void(queue(stored.key));
    if (restored) restored->insert(binding.get());
  });
}

void Sm::restoreRowsNotInStatus() {
  TRACE_ENTRY();
  database_.readAllDhcpRoutesFromDatabase([&](const PdRoute& stored) {
    if (!findBinding(*in_.dhcpRelayStatus, stored.key.intfId, stored.key.pbAssignedAddr)) {
      restore(stored);
    }
  });
}

Fenna::Ptr<const PrefixBinding> Sm::restore(const PdRoute& stored) {
  PdRoute route = stored;
  route.addrAttrs.allotmentTime = restoredAllotmentTime(stored.addrAttrs.allotmentTime);
  if (!isValidRoute(route)) return nullptr;
  const auto intfStatus = in_.dhcpRelayStatus->intfStatus(route.key.intfId);
  const auto binding = intfStatus->prefixBindingIs(route.key.pbAssignedAddr);
  binding->duidIs(route.duid);
  binding->sourceIs(route.source);
  binding->addrAttrsIs(route.addrAttrs);
  if (route.addrAttrs != stored.addrAttrs) queue(route.key);
  // A remote device's copy is published again as it came, as it is after a restart.
  if (route.sentTime && in_.published) {
    PrefixBindingAttrs sent = route.addrAttrs;
    sent.allotmentTime = *route.sentTime;
    const auto published =
        in_.published->intfStatusIs(route.key.intfId)->prefixBindingIs(route.key.pbAssignedAddr);
    published->duidIs(route.duid);
    published->sourceIs(Source::remote);
    published->addrAttrsIs(sent);
  }
  return binding;
}

bool Sm::isValidRoute(const PdRoute& route) const {
  if (!in_.dhcpRelayStatus->intfStatusHas(route.key.intfId)) return false;
  const auto ip6Intf = in_.ip6Status->intf(route.key.intfId);
  if (ip6Intf && ip6Intf->vrf() != route.key.vrfName) return false;
  const PrefixBindingAttrs& attrs = route.addrAttrs;
  return attrs.allotmentTime + attrs.validLifeTime > Vek::System::currentTimeUtc();
}

}  // namespace Ip::Helper::DhcpRelay
