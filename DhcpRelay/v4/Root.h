// The root of the DHCPv4 relay. It holds the directories through which the relay's machines meet,
// and the machines themselves for as long as the relay runs:
//
//   configuration -> servers by interface (with the resolver) -> active VRFs -> sockets, packets
#pragma once

#include "DhcpRelay/shadow/RunControlSm.h"
#include "DhcpRelay/v4/DhcpRelayServerIpSm.h"
#include "DhcpRelay/v4/DhcpRelaySm.h"
#include "platform/services/DinselSm.h"

namespace Ip::Helper::DhcpRelay {

class Root : public Vek::Reactor {
 public:
  using Inputs = DhcpRelaySm::Inputs;

  explicit Root(Inputs inputs);

 private:
  void start();
  void stop();

  Inputs in_;
  Fenna::Ptr<Dinsel::ResolutionRecordDir> dinselRecord_ =
      Fenna::make<Dinsel::ResolutionRecordDir>();
  Fenna::Ptr<Dinsel::ResolutionRequestDir> dinselRequest_ =
      Fenna::make<Dinsel::ResolutionRequestDir>();
  Fenna::Ptr<IntfServerIpDir> dhcpRelayIntfServerIp_ = Fenna::make<IntfServerIpDir>();
  Fenna::Ptr<VrfDhcpIntfsDir> activeVrfDirv4_ = Fenna::make<VrfDhcpIntfsDir>();

  Vek::Owned<Dinsel::DinselSm> dinselSm_;
  Vek::Owned<DhcpRelayServerIpSm> dhcpRelayServerIpSm_;
  Vek::Owned<DhcpVrfSelectSmv4> dhcpVrfSelectSm_;
  Vek::Owned<DhcpRelaySm> dhcpRelaySm_;
  Vek::Owned<RunControlSm<IPv4>> smManager_;
};

}  // namespace Ip::Helper::DhcpRelay
