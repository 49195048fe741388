// What the process needs before it can host the agent. Each throws, saying what is missing.
#pragma once

#include "platform/runtime/ActivityManager.h"
#include "platform/runtime/Fd.h"
#include "platform/runtime/Task.h"
#include "platform/services/CAgent.h"

namespace Host {

/// Opens a packet socket, and binds the relay's UDP ports as its sockets will.
void requirePrivilege();

/// Loads libDhcpRelay.so from ../lib/dhcp-relay, seen from the program, and never unloads it.
AgentBase::AgentFactory& loadPlugIn();

/// With its parents. The last one, if it is new, is for its owner only; an existing one must
/// belong to this user or root, and be closed to writers of its group and others.
void makeDirectory(const std::string& path);

/// Makes the directory, and keeps other processes from running on it while the result is open.
Vek::Fd claimRunDirectory(const std::string& path);

/// Makes the directory, and keeps other processes from using its route database while it lives:
/// each would delete the other's rows, and take them for its own after a reboot. The lock file
/// names the holder, process and run directory, which a refusal repeats. The lock goes with the
/// process, however it ends. A directory that is removed and made again is claimed again within a
/// second, once the event loop runs.
class PersistClaim : public Vek::Reactor {
 public:
  /// Throws, naming the holder, if another process has the directory.
  PersistClaim(std::string path, std::string runDir);

 private:
  void claim();
  void handleCheck();
  /// Takes the directory again if it was removed and made again.
  void reclaim();

  std::string path_;
  std::string runDir_;
  Vek::Fd lock_;
  std::string locked_;  // What lock_ has open: the lock file, or else the directory.
  bool refused_ = false;
  Moro::Task check_{*this, &PersistClaim::handleCheck};
};

/// Keeps a second dhcp-relay out of this network namespace while it lives: both would bind the
/// DHCP ports, and only one of them would get the replies. It tells one that tries where it runs,
/// once the event loop runs.
class NamespaceClaim : public Vek::Reactor {
 public:
  /// Throws, naming the one that runs, if the namespace has one.
  explicit NamespaceClaim(const std::string& runDir);

 private:
  void handleAsker();

  std::string runDir_;
  Vek::Fd listener_;
  Vek::FdWatch watch_{*this, &NamespaceClaim::handleAsker};
};

/// Each VRF takes several sockets.
void raiseDescriptorLimit();

}  // namespace Host
