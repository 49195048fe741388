// Decides whether one family's relay runs: while some interface has servers of the family, or
// while the configuration keeps the relay on. The status reports the outcome.
#pragma once

#include "DhcpRelay/common/Family.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
class RunControlSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const ShadowConfig> shadowConfig;
    Fenna::Ptr<const IntfsWithDhcpServer> intfCollection;
    Fenna::Ptr<Status> status;
    /// Create and delete the relay's machines. Either may run inside the constructor; `stop` then
    /// finds nothing to delete. Deleting this machine calls neither, and leaves the status.
    std::function<void()> start;
    std::function<void()> stop;
  };

  explicit RunControlSm(Inputs inputs);

 private:
  static constexpr const char* kTraceHandle = "DhcpRelayAllSubnets";

  void handleIntfsWithDhcpHelpers();
  void handleDhcpRelayRunning();

  Inputs in_;
  bool dhcpRelayRunning_ = false;
};

}  // namespace Ip::Helper::DhcpRelay
