// Makes kernel routes of one VRF's DHCP route input.
//
// The input says what is wanted. Of the kernel, only the prefixes that may differ from it are
// remembered, each with what the kernel holds, so a turn of the loop applies its net change and a
// settled route costs no memory here. Whenever that knowledge is in doubt (at the start, after lost
// events) the kernel's table is read and compared anew.
#pragma once

#include "host/RouteSocket.h"
#include "platform/runtime/Task.h"
#include "platform/types/KernelNetInfo.h"
#include "platform/types/Routing.h"

namespace Host {

class KernelRouteTable : public Vek::Reactor {
 public:
  struct Inputs {
    Pelko::NamespaceName netNs;
    Fenna::Ptr<const KernelNetInfo::Status> kni;
    Fenna::Ptr<const Routing::VrfRouteInputs> routeInputs;
  };

  /// Failures are logged and retried. The kernel's routes stay when the table goes.
  explicit KernelRouteTable(Inputs inputs);

 private:
  /// What the kernel holds for each prefix.
  using Held = std::map<Pelko::Ip6Prefix, std::optional<Routing::Via>>;

  static constexpr Fenna::Duration kFirstRetryDelay = 0.1;
  static constexpr Fenna::Duration kLongestRetryDelay = 10;

  const Routing::Via* wanted(const Pelko::Ip6Prefix& prefix) const;
  Routing::Via viaOf(const KernelRoute& route) const;

  void handleRouteInput();
  void handleRoute(const Pelko::Ip6Prefix& prefix, const std::optional<Routing::Via>& previous);
  void handleEvents();
  void handleRetry();
  void retryLater();

  void apply();
  void compareWithKernel();
  void sendBatch();
  void refuse(const Pelko::Ip6Prefix& prefix, const std::optional<Routing::Via>& held, int error);

  Inputs in_;
  Fenna::Ptr<const Routing::RouteInput> input_;
  Vek::Watch inputWatch_;
  std::optional<RouteSocket> socket_;
  Vek::FdWatch eventWatch_{*this, &KernelRouteTable::handleEvents};
  bool inDoubt_ = true;
  Held changed_;
  Held refused_;
  /// Someone holds a refused route's place, and it may be an earlier route of ours.
  bool conflict_ = false;
  Fenna::Duration retryDelay_ = kFirstRetryDelay;
  Moro::Task apply_{*this, &KernelRouteTable::apply};
  Moro::Task retry_{*this, &KernelRouteTable::handleRetry};
};

}  // namespace Host
