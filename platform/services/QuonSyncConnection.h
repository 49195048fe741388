// The state sync service carries one entity from a device to its subscribers, over TCP. This is
// what both of its ends share. A frame is a line of text:
//
//   subscriber:  quon-sync/1 <path>          and nothing more
//   listener:    no root object              and closes; or else
//                snapshot
//                <change>...                 the entity as it is; see Vek::ChangeStream
//                done
//                <change>...                 each later change, in order
#pragma once

#include <netinet/in.h>

#include <deque>
#include <optional>

#include "platform/net/Address.h"
#include "platform/runtime/Json.h"
#include "platform/runtime/Task.h"
#include "platform/services/EntityManager.h"

namespace Orvn::QuonSync {

inline constexpr std::string_view kRequest = "quon-sync/1 ";
inline constexpr std::string_view kNoRootObject = "no root object";
inline constexpr std::string_view kSnapshot = "snapshot";
inline constexpr std::string_view kDone = "done";

/// The path in the state database that a remote path such as "/Vaultra/a/b" names, or null.
const Vaultra::PathInfo* findRemotePath(std::string_view path);

/// A non-blocking socket for both families, which notices a dead peer. Throws Vek::Errno.
Vek::Fd openSocket();
/// An IPv4 address becomes an IPv4-mapped one, which is how such a socket sees it.
Pelko::Ip6Addr mapped(const Pelko::IpGenAddr& address);
sockaddr_in6 socketAddress(const Pelko::Ip6Addr& address, Pelko::Port port);

/// Frames over a socket that is connected, or connecting. Nothing blocks. A handler is called from
/// the event loop only, and may release the connection.
class Connection : public Vek::Reactor {
 public:
  struct Failure {
    std::string reason;
    /// The peer broke the protocol, as opposed to the network failing.
    bool isMalformed = false;
  };
  struct Handlers {
    /// Why the frame breaks the protocol, if it does: that fails the connection, as does a
    /// Vek::InputError thrown.
    std::function<std::optional<Vek::InputError>(std::string_view frame)> frame;
    /// After the frames that arrived together; optional.
    std::function<void()> batchEnd;
    /// The last call; the socket is closed.
    std::function<void(const Failure&)> failure;
  };

  /// Throws Vek::Errno.
  Connection(Vek::Fd socket, Handlers handlers);

  void send(std::string_view frame);
  /// Fails the connection once the peer falls that far behind what is queued by now.
  void backlogLimitIs(std::size_t bytes) { maxQueuedBytes_ = queuedBytes_ + bytes; }
  /// Sends what the socket takes at once.
  void flush();

 private:
  void handleReady();
  void receive();
  void fail(const Failure& failure);
  void handleStalled();

  Vek::Fd socket_;
  Handlers handlers_;
  std::string input_;
  std::deque<std::string> output_;  // In chunks, so that memory is freed as they leave.
  std::size_t queuedBytes_ = 0;
  std::size_t maxQueuedBytes_ = SIZE_MAX;
  Vek::FdWatch watch_{*this, &Connection::handleReady};
  // Armed while part of a frame waits for the rest.
  Vek::Timer stalled_{*this, &Connection::handleStalled};
  Moro::Task flushTask_{*this, &Connection::flush};
};

}  // namespace Orvn::QuonSync
