// Keeps a copy of the relay's bindings in the route database, so that they outlive a reboot.
//
// A change only queues the key of its row. After the configured interval a task writes the queued
// rows from the bindings as they are by then, one transaction for each slice of time. A key leaves
// the backlog with the commit, so a locked, full or read-only file delays rows and loses none. A
// file that has been removed or replaced when rows are written, or when the process ends, is let
// go, and every binding written to the one that takes its place.
#pragma once

#include <map>
#include <set>
#include <unordered_set>

#include "DhcpRelay/delegation/BindingWatch.h"
#include "DhcpRelay/delegation/DhcpRelayPersistentRoutes.h"
#include "platform/runtime/Hook.h"
#include "platform/runtime/Task.h"
#include "platform/services/DumpContext.h"
#include "platform/services/Settings.h"
#include "platform/types/Ip.h"
#include "platform/types/Mlag.h"

namespace Ip::Helper::DhcpRelay {

class PrefixDelegationPersistenceSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::String persistentDatabasePath = AgentBase::settings().persistDir + "/DhcpPdRoutes.db";
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<const MlagDhcpRelay::Status> mlagDhcpRelayStatus;
    Fenna::Ptr<const Ip6::Status> ip6Status;
    /// A watch of the relay's status.
    Fenna::Ptr<const BindingWatch> localBindings;
    /// What this device publishes for sync, where a remote device's copy stands as it came.
    Fenna::Ptr<PrefixDelegationSyncStatus> published;
    /// The releases that keep remote devices' stale copies out: kept in the file too, and put
    /// back after a reboot.
    Fenna::Ptr<SyncReleases> syncReleases;
  };

  /// Reconciles the file with the status, which after a reboot restores the bindings, and sets
  /// `pdReconciliation`. Create it before the routes of the bindings are installed.
  explicit PrefixDelegationPersistenceSm(Inputs inputs);
  /// Deletes the file.
  ~PrefixDelegationPersistenceSm() override;

  /// Reads the file through a connection of its own, so it may run in a forked child.
  void dumpState(const Moro::DumpContext& context, U32 indent) const;

 private:
  using Result = DhcpRelayPersistentRoutes::Result;
  using Backlog = std::map<IntfPrefixKey, U64>;

  bool enabled() const { return in_.dhcpRelayShadowConfig->pdRoutesPersistenceEnabled(); }

  void updatePdRouteInDatabase(const Pelko::IntfId& intf, const PrefixBinding& binding,
                               const PrefixBindingAttrs& before);
  void handleBindingRemoved(const Pelko::IntfId& intf, const PrefixBinding& binding);
  void handlePdRouteUpdate(const IntfPrefixKey& key);
  void handleReleaseUpdate(const Fenna::String& name);
  /// Schedules the write of a backlog that was empty.
  void scheduleBacklog();
  std::size_t backlog() const { return intfPrefixBacklog_.size() + releaseBacklog_.size(); }
  void handleTimerTask();
  void handlePdRoutesDbTaskRun();
  void handlePdRoutesPersistence();
  /// False, with the reason logged, if changes are left that could not be stored.
  bool handleExit();
  /// The host has looked at the persist directory: a file that was removed or replaced, alone or
  /// with its directory, is written anew there, whether a change waits or not.
  bool handleDirChecked();
  /// The journal fell behind, and the next start takes the file's word over it: what waits for the
  /// file is written without waiting out the interval.
  bool handleJournalBehind();

  /// One transaction: a slice inside the database task, the whole backlog anywhere else.
  void writeBacklog();
  /// Queues the row, to be written from the binding as it is then.
  void queue(const IntfPrefixKey& key);
  /// Once the keys before `unwritten` are written: the number of the change through which the
  /// file holds every one.
  U64 storedThrough(Backlog::const_iterator unwritten) const;
  /// Queues every binding, for a file that lacks them all.
  void queueAllBindings();
  Result pdRouteBacklogProcessElem(const IntfPrefixKey& key);
  Result releaseBacklogProcessElem(const Fenna::String& name);
  /// The binding that the row stands for, or null.
  Fenna::Ptr<const PrefixBinding> bindingOf(const IntfPrefixKey& key) const;
  /// Of a remote device's binding: its allotment time as published, where that is known.
  std::optional<Fenna::Duration> sentTimeOf(const Pelko::IntfId& intf,
                                            const PrefixBinding& binding) const;

  // In PersistenceReconciliation.cpp.
  void handleReconciliationOfPdRoutes();
  void reconcilingOnRestart();
  /// The stored bindings that hold, each in the status; the others are queued, to be deleted.
  /// False if the file has no table yet, or could not be read to the end.
  bool reconcilingOnReload(std::unordered_set<const PrefixBinding*>* restored = nullptr);
  /// After a journal that fell behind: the store that took writes the longer, as the numbers of
  /// the last change that each took tell, holds over, and the log says which, and why. False where
  /// that is the journal, whose status is then taken as after any restart.
  bool reconcilingOverJournal(std::optional<U64> stored);
  /// After a journal that lost lines, before the file is made to match the status.
  void restoreRowsNotInStatus();
  /// Puts the stored releases that the agent's state lacks back there.
  void restoreReleases();
  /// Puts the row back into the status, as after a reboot; null if it no longer holds.
  Fenna::Ptr<const PrefixBinding> restore(const PdRoute& stored);
  bool isValidRoute(const PdRoute& route) const;

  Inputs in_;
  DhcpRelayPersistentRoutes database_{in_.persistentDatabasePath};
  /// With the number of the change that queued each first (ChangeNumber.h).
  Backlog intfPrefixBacklog_;
  /// The releases to write, by name, after the bindings.
  std::set<Fenna::String> releaseBacklog_;
  bool locked_ = false;    // The last write met another process's lock.
  bool retrying_ = false;  // The last write failed; the timer tries again.
  bool reopened_ = false;  // The file was let go; the next one opened is reconciled.
  Moro::Task pdRoutesTimerTask_{*this, &PrefixDelegationPersistenceSm::handleTimerTask};
  Moro::Task pdRoutesDbTask_{*this, &PrefixDelegationPersistenceSm::handlePdRoutesDbTaskRun};
  Moro::Hook exitHook_{Moro::HookMoment::exit, [this] { return handleExit(); }};
  Moro::Hook checkHook_{Moro::HookMoment::persistDirChecked, [this] { return handleDirChecked(); }};
  Moro::Hook behindHook_{Moro::HookMoment::journalBehind, [this] { return handleJournalBehind(); }};
};

}  // namespace Ip::Helper::DhcpRelay
