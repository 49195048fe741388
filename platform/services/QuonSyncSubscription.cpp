/*
 * Keeps one connection to a remote device and builds a fresh copy of the entity from its frames.
 * connect() runs as a task and sends the request; handleFrame() then takes the start of the
 * snapshot, the changes and the mark that ends the snapshot. A failure on the way leads to
 * retryLater(), which drops the connection and the copy and schedules connect() again.
 */
#include "platform/services/QuonSyncSubscription.h"

#include <sys/socket.h>

#include "platform/runtime/Json.h"

namespace Orvn::QuonSync {
namespace {

// The delay doubles with each failure; a device that returns is found within seconds.
constexpr Fenna::Duration kFirstRetryDelay = 0.1;
constexpr Fenna::Duration kLongestRetryDelay = 3;

}  // namespace

PathSubscription::PathSubscription(PathSubscribeConfig config, Fenna::Ptr<Moro::Disposal> disposal)
    : config_(std::move(config)),
      disposal_(std::move(disposal)),
      schema_(findRemotePath(config_.path)->schema) {
  connectTask_.scheduleTask();
}

PathSubscription::~PathSubscription() { letGoOfCopy(); }

void PathSubscription::connect() try {
  Vek::Fd socket = openSocket();
  const sockaddr_in6 remote = socketAddress(mapped(config_.remoteAddr), config_.port);
  // EINPROGRESS is the normal case: the request waits in the connection's queue, and a dial that
  // fails later arrives through handleFailure().
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0 &&
      errno != EINPROGRESS) {
    return retryLater(SyncCode::connectionError, std::strerror(errno));
  }
  connection_.emplace(
      std::move(socket),
      Connection::Handlers{.frame = [this](std::string_view frame) { return handleFrame(frame); },
                           .batchEnd = [this] { syncStatus_->doneIs(!syncStatus_->done()); },
                           .failure = bind(&PathSubscription::handleFailure)});
  connection_->send(std::string(kRequest) + config_.path);
} catch (const Vek::Errno& error) {
  retryLater(SyncCode::connectionError, error.what());
}

std::optional<Vek::InputError> PathSubscription::handleFrame(std::string_view frame) {
  // Watchers of the status may drop the last reference to this object during the call.
  const Fenna::Ptr<PathSubscription> keepAlive = this;
  const Vek::Place place("frame");
  if (!copy_) {
    if (frame == kNoRootObject) {
      retryLater(SyncCode::noRootObject, "the path is not served");
      return std::nullopt;
    }
    if (frame != kSnapshot) return place.refusal("not the start of a snapshot");
    // Published while still empty, so that watchers see the members arrive; the bound starts
    // afresh with each copy.
    copy_ = schema_.create();
    bound_ = {.max = config_.maxMembers};
    syncStatus_->syncAttributeIs(copy_);
    syncStatus_->statusObjIs({SyncCode::inProgress});
  } else if (frame == kDone) {
    // Only a finished snapshot resets the back-off, so a peer that accepts and then fails is still
    // dialled at growing intervals.
    retryDelay_ = 0;
    syncStatus_->statusObjIs({SyncCode::successful});
  } else {
    Vek::Json change;
    if (auto refusal = Vek::parseJson(frame, place, change)) return refusal;
    // The bound counts over one copy, the status over all connections, so only the difference is
    // added: from 3 to 5 adds 2.
    const std::size_t refused = bound_.refused;
    schema_.applyChange(*copy_, change, place, &bound_);
    if (bound_.refused != refused) syncStatus_->membersRefusedInc(U32(bound_.refused - refused));
    syncStatus_->numUpdatesInc();
  }
  return std::nullopt;
}

void PathSubscription::handleFailure(const Connection::Failure& failure) {
  retryLater(failure.isMalformed ? SyncCode::syncError : SyncCode::connectionError, failure.reason);
}

void PathSubscription::retryLater(SyncCode code, const std::string& reason) {
  const Fenna::Ptr<PathSubscription> keepAlive = this;
  connection_.reset();
  // From 0, the delays run 0.1, 0.2, 0.4, 0.8, 1.6 and then 3 seconds.
  retryDelay_ = std::clamp(2 * retryDelay_, kFirstRetryDelay, kLongestRetryDelay);
  connectTask_.scheduleTaskDelay(retryDelay_);
  syncStatus_->syncAttributeIs(nullptr);
  letGoOfCopy();
  syncStatus_->statusObjIs({code, reason});
}

// Once the subscribers have let go of it: whoever still watches it sees its members leave.
void PathSubscription::letGoOfCopy() {
  if (copy_ && disposal_) disposal_->disposeOf(copy_, schema_);
  copy_ = nullptr;
}

}  // namespace Orvn::QuonSync
