// What the process needs before it can host the agent. Each throws, saying what is missing.
#pragma once

#include "platform/runtime/Fd.h"
#include "platform/services/CAgent.h"

namespace Host {

void requirePrivilege();

/// Loads libDhcpRelay.so from ../lib/dhcp-relay, seen from the program, and never unloads it.
AgentBase::AgentFactory& loadPlugIn();

/// With its parents. The last one, if it is new, is for its owner only; an existing one must
/// belong to this user or root, and be closed to writers of its group and others.
void makeDirectory(const std::string& path);

/// Makes the directory, and keeps other processes from running on it while the result is open.
Vek::Fd claimRunDirectory(const std::string& path);

/// Each VRF takes several sockets.
void raiseDescriptorLimit();

}  // namespace Host
