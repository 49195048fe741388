// The serving end of the state sync: gives one path of the state database, read-only, to the
// peers that it has been told of. QuonSyncConnection.h has the protocol.
#pragma once

#include <set>

#include "platform/net/Address.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/services/EntityManager.h"

namespace Orvn::QuonSync {

class ListenStatus : public Vek::Entity {
  VEK_ENTITY(ListenStatus);
  VEK_ATTR(bool, listening);
  VEK_ATTR(Pelko::Port, port);
  VEK_ATTR(Fenna::String, noListenReason);
};

/// Listens on every address of both families, and keeps trying while it cannot. Deleting it closes
/// its connections.
class Listener : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<Vaultra::EntityManager> em;
    /// As subscribers name it: "/Vaultra/" and a known path.
    std::string path;
    Pelko::Port port = 0;
  };

  explicit Listener(Inputs inputs);
  ~Listener() override;

  Fenna::Ptr<const ListenStatus> listenStatus() const { return listenStatus_; }

  /// The source addresses that are served; connections from any other are closed.
  void peersIs(const std::set<Pelko::IpGenAddr>& peers);

 private:
  class Session;

  void listen();
  void accept();
  void retryLater(const Vek::Errno& error);

  Inputs in_;
  Fenna::Ptr<ListenStatus> listenStatus_ = Fenna::make<ListenStatus>();
  std::set<Pelko::Ip6Addr> peers_;
  Vek::Fd socket_;
  Vek::FdWatch watch_{*this, &Listener::accept};
  Vek::Timer retry_{*this, &Listener::listen};
  Vek::OwnedMap<U64, Session> sessions_;  // In the order of arrival.
  U64 nextSession_ = 0;
};

}  // namespace Orvn::QuonSync
