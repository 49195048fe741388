// What a plug-in derives from, and all that its host knows of it.
#pragma once

#include "platform/services/EntityManager.h"
#include "platform/services/Settings.h"

namespace AgentBase {

class AgentCommandCallback : public Fenna::Node {
 public:
  enum class Result { accepted, unknown, failed };

  /// The answer goes to `fd`, possibly from another process after the call has returned. Nothing
  /// is written for an unknown command. The caller closes `fd`.
  virtual Result handleCommand(int fd, const Fenna::String& command) = 0;
};

class CAgent : public Fenna::Node {
 public:
  const Fenna::String& name() const { return name_; }

  /// Runs both phases of the start-up. Throws when the agent cannot start.
  void start(Fenna::Ptr<Vaultra::EntityManager> em);

  /// Null until the agent has registered one.
  const Fenna::Ptr<AgentCommandCallback>& agentCommandCallback() const { return callback_; }

 protected:
  explicit CAgent(Fenna::String name) : name_(std::move(name)) {}

  /// Asks for the agent's paths with doMountPath.
  virtual void doInit() = 0;
  virtual void doMountsComplete(Vaultra::MountStatus status,
                                const Fenna::Ptr<Vaultra::EntityManager>& em) = 0;

  void doMountPath(std::string_view path);
  void agentCommandCallbackIs(Fenna::Ptr<AgentCommandCallback> callback) {
    callback_ = std::move(callback);
  }

 private:
  Fenna::String name_;
  Fenna::Ptr<Vaultra::EntityManager> em_;
  Vaultra::MountStatus mountStatus_ = Vaultra::MountStatus::mountSuccess;
  Fenna::Ptr<AgentCommandCallback> callback_;
};

/// The type of `agentFactory`, the function that a plug-in exports with C linkage.
using AgentFactory = Fenna::Ptr<CAgent>(const Fenna::String& name);

}  // namespace AgentBase
