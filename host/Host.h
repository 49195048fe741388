// `dhcp-relay run`: puts the state database, the kernel mirror and the agent together.
#pragma once

#include "platform/services/Settings.h"
#include "platform/services/StateDocument.h"

namespace Host {

struct Options {
  std::string runDir = "/run/dhcp-relay";
  std::string toggleDir;
  AgentBase::Settings settings;
};

/// Throws when it cannot start. Otherwise it runs until SIGTERM, SIGINT or SIGHUP, and ends the
/// process.
[[noreturn]] void run(const Options& options, const Vaultra::StateDocument& state);

}  // namespace Host
