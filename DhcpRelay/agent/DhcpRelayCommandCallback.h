// The state dump command. A forked child writes the dump from its copy of the agent's memory, so
// neither a large dump nor a slow reader holds up packets.
#pragma once

#include "DhcpRelay/agent/DhcpRelayAgent.h"

namespace Ip::Helper::DhcpRelay {

class DhcpRelayCommandCallback : public AgentBase::AgentCommandCallback {
 public:
  /// The agent owns the callback.
  DhcpRelayCommandCallback(const Agent& agent, Fenna::Ptr<Moro::ChildProcessTrackerSm> tracker)
      : dhcpRelayAgent_(agent), childProcessTrackerSm_(std::move(tracker)) {}

  Result handleCommand(int fd, const Fenna::String& command) override;

 private:
  Result forkAndRunShowTechCommand(int fd, const Fenna::String& command);

  const Agent& dhcpRelayAgent_;
  Fenna::Ptr<Moro::ChildProcessTrackerSm> childProcessTrackerSm_;
};

}  // namespace Ip::Helper::DhcpRelay
