// What the snooping engines of both families share.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "platform/services/EthDevPamManager.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpServer.h"
#include "platform/types/DhcpSnooping.h"

namespace Bridging::DhcpSnooping {

struct EngineInputs {
  /// The family's process-local status: it says which VLANs are snooped, and takes the counts.
  Fenna::Ptr<Status> status;
  Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> packetQueues;
  Fenna::Ptr<const Interface::EthDevPamCollection> ethDevPamCollection;
  Fenna::Ptr<const Bridging::Config> bridgingConfig;
  Fenna::Ptr<const Bridging::VlanStatusDir> vlanStatusDir;
  Fenna::Ptr<const Interface::VlanIntfStatusDir> vlanIntfStatusDir;
  Fenna::Ptr<const DhcpServer::VrfStatusDir> dhcpServerVrfStatus;
  Fenna::Ptr<const Ip::Helper::DhcpRelay::ShadowConfig> dhcpRelayShadowConfig;
  Fenna::Ptr<const KernelNetInfo::Root> kniRoot;
};

}  // namespace Bridging::DhcpSnooping
