// The answering side of the control socket. It never waits for a client, and bounds what clients
// can make it hold: the requests of all connections together share one budget, and the answer to
// a `get` or a command, however large, is written by a child process from a copy of the program's
// memory. A few children write at once, and each has a limited time for its whole answer, so no
// client, however slowly it reads, keeps another from its answer for long.
#pragma once

#include <deque>
#include <functional>

#include "host/ControlSocket.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/services/CAgent.h"
#include "platform/services/ChildProcessTracker.h"
#include "platform/services/StateDocument.h"

namespace Host {

class ControlServer : public Vek::Reactor {
 public:
  /// An exception refuses the request, with its text as the reason.
  class Handler {
   public:
    /// Writes the answer to a `get`. It runs in a child process, on a copy of the program's memory.
    using Answer = std::function<std::string()>;

    /// Brings what a `get` shows up to date, in the program, and returns what writes it.
    virtual Answer get(std::string_view path) = 0;
    virtual void set(const Vaultra::StateDocument& document) = 0;
    virtual AgentBase::AgentCommandCallback::Result command(int fd, const std::string& text) = 0;

   protected:
    ~Handler() = default;
  };

  /// The caller has claimed the directory. Clients wait until the event loop runs. Throws Errno.
  ControlServer(const std::string& runDir, Handler& handler);
  ~ControlServer() override;

 private:
  class Connection;
  struct Turns {
    std::deque<U64> waiting;
    std::size_t taken = 0;
  };

  void handleClient();
  /// At the limit of connections, closes the oldest that has not sent its whole request, or else
  /// the oldest that waits or is being refused, and tells it why.
  void makeRoom();
  /// Closes a connection and gives its turn to the next.
  void drop(U64 id);
  /// Gives the free turns to the requests that have waited longest.
  void startWaiting();
  void startWaiting(Turns& turns);

  Handler& handler_;
  ControlSocketAddress address_;
  Vek::Fd listener_;
  Vek::FdWatch watch_{*this, &ControlServer::handleClient};
  /// What the requests of all connections hold, in bytes allocated.
  std::size_t held_ = 0;

  // Children write the answers to `get`s, and the agent's children those to commands, a few of
  // each at once; the other requests wait for a turn of their kind, in the order they came.
  Vek::Owned<Moro::ChildProcessTrackerSm> children_;
  Turns getTurns_;
  Turns commandTurns_;
  bool starting_ = false;

  // Last, so that a connection can still leave the queue, its turn and the budget as it goes.
  Vek::OwnedMap<U64, Connection> connections_;  // Oldest first.
  U64 nextId_ = 0;
};

}  // namespace Host
