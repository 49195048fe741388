// The root of the DHCPv6 relay: it creates the relay's machines while there is work for them.
#pragma once

#include "DhcpRelay/delegation/RestingRoutesSm.h"
#include "DhcpRelay/shadow/DhcpVrfSelectSm.h"
#include "DhcpRelay/shadow/RunControlSm.h"
#include "DhcpRelay/v6/Dhcp6RelayInputs.h"
#include "platform/services/DumpContext.h"

namespace Ip::Helper::DhcpRelay {

class DhcpRelaySmv6;

class Rootv6 : public Vek::Reactor {
 public:
  using Inputs = Dhcp6RelayInputs;

  explicit Rootv6(Inputs inputs);
  ~Rootv6() override;

  void dumpState(const Moro::DumpContext& context, U32 indent) const;

 private:
  void start();
  void stop();

  const Inputs in_;
  const Fenna::Ptr<VrfDhcpIntfsDir> activeVrfDirv6_ = Fenna::make<VrfDhcpIntfsDir>();
  Vek::Owned<DhcpVrfSelectSmv6> dhcpVrfSelectSmv6_;
  Vek::Owned<DhcpRelaySmv6> dhcpRelaySmv6_;
  Vek::Owned<RestingRoutesSm> restingRoutesSm_;
  Vek::Owned<RunControlSm<IPv6>> dhcp6SmManager_;
};

}  // namespace Ip::Helper::DhcpRelay
