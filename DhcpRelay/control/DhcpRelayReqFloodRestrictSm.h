// Publishes the VLANs in which the hardware must not flood client requests: those that are
// configured for it and whose interface is up and relays, so that a request still gets an answer.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/types/Interface.h"

namespace DhcpRelayCommon {

class DhcpRelayReqFloodRestrictSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const Ip::Helper::DhcpRelay::ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<Ip::Helper::DhcpRelay::Status> dhcpRelayStatus;
    Fenna::Ptr<const Interface::VlanIntfStatusDir> vlanIntfStatusDir;
  };

  explicit DhcpRelayReqFloodRestrictSm(Inputs inputs);
  /// Lifts every restriction, and tells the operator if snooping is the reason.
  ~DhcpRelayReqFloodRestrictSm() override;

 private:
  void handleIntf(const Pelko::IntfId& intf);
  void handleDhcpReqFloodRestrictVlan(Bridging::VlanId vlan);
  bool dhcpReqFloodRestrictWithRelayEnabled(Bridging::VlanId vlan) const;

  Inputs in_;
};

}  // namespace DhcpRelayCommon
