// The answering side of the control socket. It never waits for a client, and bounds what clients
// can make it hold.
#pragma once

#include "host/ControlSocket.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/services/CAgent.h"

namespace Host {

class ControlServer : public Vek::Reactor {
 public:
  /// An exception refuses the request, with its text as the reason.
  class Handler {
   public:
    virtual std::string get(std::string_view path) = 0;
    virtual void set(std::string_view document) = 0;
    virtual AgentBase::AgentCommandCallback::Result command(int fd, const std::string& text) = 0;

   protected:
    ~Handler() = default;
  };

  /// The caller has claimed the directory. Clients wait until the event loop runs. Throws Errno.
  ControlServer(const std::string& runDir, Handler& handler);
  ~ControlServer() override;

 private:
  class Connection;

  void handleClient();

  Handler& handler_;
  ControlSocketAddress address_;
  Vek::Fd listener_;
  Vek::FdWatch watch_{*this, &ControlServer::handleClient};
  Vek::OwnedMap<U64, Connection> connections_;  // Oldest first.
  U64 nextId_ = 0;
};

}  // namespace Host
