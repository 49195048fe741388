// While the DHCPv6 relay is stopped, bindings and their routes rest as they are, but an interface
// can still lose its configuration and with it its bindings. Removing the last relay interface does
// just that: its servers go first, which stops the relay. This machine removes the routes then.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/types/Mlag.h"
#include "platform/types/Routing.h"

namespace Ip::Helper::DhcpRelay {

class RestingRoutesSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const Status> dhcpRelayStatus;
    Fenna::Ptr<const MlagDhcpRelay::Status> mlagDhcpRelayStatus;
    Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputDir;
  };

  explicit RestingRoutesSm(Inputs inputs);

 private:
  void handleIntfStatus(const Pelko::IntfId& intf, const Fenna::Ptr<IntfStatus>& previous);
  void removeRoute(const Pelko::IntfId& intf, const PrefixBinding& binding) const;

  Inputs in_;
};

}  // namespace Ip::Helper::DhcpRelay
