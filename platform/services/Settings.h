// What the host tells the agent about the machine it runs on. Fixed before the agent starts.
#pragma once

#include "platform/runtime/Basics.h"

namespace AgentBase {

struct Settings {
  /// Where files that survive a reboot go.
  std::string persistDir = "/mnt/flash/persist";
  /// The IANA enterprise number in the options that carry one; 32473 is for documentation.
  U32 enterpriseNumber = 32473;
};

Settings& settings();

}  // namespace AgentBase
