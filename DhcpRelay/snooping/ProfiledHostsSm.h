// Removes from the host information table what port authentication no longer asks for. Only the
// DHCPv4 engine adds to the table. Switching profiling off keeps the hosts that are still listed.
#pragma once

#include "platform/runtime/Reactor.h"
#include "platform/types/Dot1x.h"
#include "platform/types/HostDhcpInfo.h"

namespace Bridging::DhcpSnooping {

class ProfiledHostsSm : public Vek::Reactor {
 public:
  ProfiledHostsSm(Fenna::Ptr<const Dot1x::Dot1xProfilingDhcpInput> input,
                  Fenna::Ptr<DhcpLib::HostDhcpInfoTable> table);

 private:
  void handleDot1xProfilingVlan(VlanId vlan);
  void handleDot1xMac(VlanId vlan, const Pelko::EthAddr& mac);
  void prune(VlanId vlan);

  Fenna::Ptr<const Dot1x::Dot1xProfilingDhcpInput> input_;
  Fenna::Ptr<DhcpLib::HostDhcpInfoTable> table_;
};

}  // namespace Bridging::DhcpSnooping
