#include "platform/services/QuonSyncListener.h"

#include <sys/socket.h>

#include "platform/runtime/Json.h"
#include "platform/runtime/Log.h"
#include "platform/services/QuonSyncConnection.h"

namespace Orvn::QuonSync {
namespace {

constexpr Fenna::Duration kRetryDelay = 1;
// A peer may dial two addresses of this device; beyond that, its older connections are stale.
constexpr std::size_t kMaxSessionsPerPeer = 2;
// A subscriber that is further behind starts over with a snapshot, and misses the releases. One
// command that clears 100,000 bindings queues about half of this before anything can be sent.
constexpr std::size_t kMaxBacklogBytes = 64 << 20;

}  // namespace

class Listener::Session : public Vek::Reactor {
 public:
  Session(Listener& listener, U64 id, const Pelko::Ip6Addr& peer, Vek::Fd socket)
      : listener_(listener), id_(id), peer_(peer) {
    connection_.emplace(
        std::move(socket),
        Connection::Handlers{
            .frame = [this](std::string_view frame) { return handleRequest(frame); },
            .failure = bind(&Session::handleFailure)});
  }

  const Pelko::Ip6Addr& peer() const { return peer_; }

 private:
  std::optional<Vek::InputError> handleRequest(std::string_view frame) {
    if (deltas_ || !frame.starts_with(kRequest)) return Vek::InputError("not a subscription");
    const Inputs& in = listener_.in_;
    if (frame.substr(kRequest.size()) != in.path) {
      const Fenna::Ptr<Session> keepAlive = this;  // A flush that fails ends the session.
      connection_->send(kNoRootObject);
      connection_->flush();
      listener_.sessions_.erase(id_);
      return std::nullopt;
    }
    // The deltas go out from the start, among the slices of the snapshot.
    Vek::ChangeStream& changes = in.em->changes(findRemotePath(in.path)->path);
    connection_->send(kSnapshot);
    deltas_.emplace(changes, bind(&Session::send));
    snapshot_.emplace(changes);
    // In the task, whose time slice bounds each part: here, nothing would.
    snapshotTask_.scheduleTask();
    return std::nullopt;
  }

  void send(std::string_view change) { connection_->send(change); }

  void sendSnapshot() {
    if (snapshot_->next(bind(&Session::send), [this] { return snapshotTask_.taskShouldYield(); })) {
      return snapshotTask_.scheduleTask();
    }
    snapshot_.reset();
    connection_->send(kDone);
    connection_->backlogLimitIs(kMaxBacklogBytes);
  }

  void handleFailure(const Connection::Failure& failure) {
    Vek::logWarning("sync connection from {} ended: {}", peer_, failure.reason);
    listener_.sessions_.erase(id_);
  }

  Listener& listener_;
  U64 id_;
  Pelko::Ip6Addr peer_;
  Vek::Owned<Connection> connection_;
  std::optional<Vek::ChangeStream::Listener> deltas_;
  std::optional<Vek::ChangeStream::Snapshot> snapshot_;
  Moro::Task snapshotTask_{*this, &Session::sendSnapshot};
};

Listener::Listener(Inputs inputs) : in_(std::move(inputs)) {
  listenStatus_->portIs(in_.port);
  listen();
}

Listener::~Listener() = default;

void Listener::peersIs(const std::set<Pelko::IpGenAddr>& peers) {
  peers_.clear();
  for (const auto& peer : peers) peers_.insert(mapped(peer));
  for (const auto& [id, session] : sessions_) {
    if (!peers_.contains(session->peer())) sessions_.erase(id);
  }
}

void Listener::listen() try {
  if (!socket_) {
    Vek::Fd socket = openSocket();
    const sockaddr_in6 any = socketAddress({}, in_.port);
    // A port that is taken is to be expected, and retried: it is not thrown.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) < 0 ||
        ::listen(socket.get(), SOMAXCONN) < 0) {
      const int error = errno;
      return retryLater(Vek::Errno(fmt::format("cannot listen on port {}", in_.port), error));
    }
    socket_ = std::move(socket);
  }
  watch_.start(socket_.get());
  listenStatus_->noListenReasonIs({});
  listenStatus_->listeningIs(true);
} catch (const Vek::Errno& error) {
  retryLater(error);
}

void Listener::accept() try {
  sockaddr_in6 from{};
  socklen_t length = sizeof from;
  const int accepted = accept4(socket_.get(), reinterpret_cast<sockaddr*>(&from), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (accepted < 0 && (errno == EAGAIN || errno == ECONNABORTED)) return;
  Vek::Fd socket(accepted, "cannot accept a connection");

  const auto peer = Pelko::Ip6Addr::from(from.sin6_addr.s6_addr);
  if (!peers_.contains(peer)) {
    return Vek::logWarning("sync connection from {} refused: not a remote device", peer);
  }
  std::vector<U64> older;
  for (const auto& [id, session] : sessions_) {
    if (session->peer() == peer) older.push_back(id);
  }
  if (older.size() >= kMaxSessionsPerPeer) sessions_.erase(older.front());
  const U64 id = nextSession_++;
  sessions_.emplace(id, *this, id, peer, std::move(socket));
} catch (const Vek::Errno& error) {
  retryLater(error);
}

// Not watching meanwhile: out of descriptors, the socket would stay ready for ever.
void Listener::retryLater(const Vek::Errno& error) {
  watch_.stop();
  retry_.timeMinIs(Vek::System::currentTime() + kRetryDelay);
  if (listenStatus_->noListenReason() != error.what()) Vek::logError("sync: {}", error.what());
  listenStatus_->noListenReasonIs(error.what());
  listenStatus_->listeningIs(false);
}

}  // namespace Orvn::QuonSync
