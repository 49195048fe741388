// The receiving end of the state sync: keeps a copy of one entity of a remote device for as long as
// it lives, and connects again, with back-off, after every failure.
#pragma once

#include "platform/runtime/Disposal.h"
#include "platform/services/QuonSyncConnection.h"

namespace Orvn::QuonSync {

struct PathSubscribeConfig {
  Pelko::IpGenAddr remoteAddr;
  Pelko::Port port = 0;
  /// "/Vaultra/" and a known path.
  std::string path;
  /// What the copy may hold: the members of its maps and collections (Vek::MemberBound).
  std::size_t maxMembers = SIZE_MAX;

  std::string remoteUri() const { return fmt::format("[{}]:{}{}", remoteAddr, port, path); }
};

VEK_ENUM(SyncCode, pending, inProgress, syncError, connectionError, noRootObject, successful);

struct SyncState {
  SyncCode code = SyncCode::pending;
  std::optional<Fenna::String> reason;
  VEK_FIELDS(SyncState, code, reason);
};

class SyncStatus : public Vek::Entity {
  VEK_ENTITY(SyncStatus);
  VEK_ATTR(SyncState, statusObj);
  /// The changes received; `done` flips after each batch of them.
  VEK_COUNTER(U32, numUpdates);
  VEK_ATTR(bool, done);
  /// The members that the copy had no room for, over all connections.
  VEK_COUNTER(U32, membersRefused);
  /// The copy; null while there is no connection. Each connection starts with an empty one.
  VEK_ATTR(Fenna::Ptr<const Vek::Entity>, syncAttribute);
};

class PathSubscription : public Vek::Reactor {
 public:
  /// A copy that goes, with its connection or with the subscription, is emptied by `disposal`, a
  /// slice at a time; without one, it is freed at once.
  explicit PathSubscription(PathSubscribeConfig config,
                            Fenna::Ptr<Moro::Disposal> disposal = nullptr);
  ~PathSubscription() override;

  Fenna::Ptr<const SyncStatus> syncStatus() const { return syncStatus_; }

 private:
  void connect();
  std::optional<Vek::InputError> handleFrame(std::string_view frame);
  void handleFailure(const Connection::Failure& failure);
  void retryLater(SyncCode code, const std::string& reason);
  void letGoOfCopy();

  PathSubscribeConfig config_;
  Fenna::Ptr<Moro::Disposal> disposal_;
  const Vek::Schema& schema_;
  Fenna::Ptr<SyncStatus> syncStatus_ = Fenna::make<SyncStatus>();
  Fenna::Ptr<Vek::Entity> copy_;
  Vek::MemberBound bound_;  // Of the copy.
  Vek::Owned<Connection> connection_;
  Fenna::Duration retryDelay_ = 0;
  Moro::Task connectTask_{*this, &PathSubscription::connect};
};

}  // namespace Orvn::QuonSync
