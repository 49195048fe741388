// What the host tells the agent about the machine it runs on, before the agent starts.
#pragma once

#include "platform/runtime/Basics.h"

namespace AgentBase {

struct Settings {
  /// Where files that survive a reboot go.
  std::string persistDir = "/mnt/flash/persist";
  /// The IANA enterprise number in the options that carry one; 32473 is for documentation.
  U32 enterpriseNumber = 32473;
  /// The state database was restored from a journal that had fallen behind (Vaultra::Journal), so
  /// what the agent stored elsewhere is newer than what the database holds. The agent clears it
  /// once it has made up for that.
  bool journalBehind = false;
};

Settings& settings();

}  // namespace AgentBase
