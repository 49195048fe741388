// The root of DHCP snooping: a manager for each family. It decides nothing itself.
#pragma once

#include "DhcpRelay/snooping/SmManager.h"

namespace Bridging::DhcpSnooping {

class Root : public Vek::Reactor {
 public:
  using Inputs = RootInputs;

  explicit Root(Inputs inputs) : in_(std::move(inputs)) {}
  ~Root() override { initializedIs(false); }

  /// True creates the managers and false deletes them, that of DHCPv4 first either way.
  void initializedIs(bool initialized) {
    if (initialized == bool(smManager_)) return;
    TRACE(4, "handleInitialized");
    if (initialized) {
      smManager_.emplace(in_);
      dhcp6SmManager_.emplace(in_);
    } else {
      smManager_.reset();
      dhcp6SmManager_.reset();
    }
  }

 private:
  Inputs in_;
  Vek::Owned<SmManager<IPv4>> smManager_;
  Vek::Owned<SmManager<IPv6>> dhcp6SmManager_;
};

}  // namespace Bridging::DhcpSnooping
