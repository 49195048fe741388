// What the host tells the agent about the machine it runs on, before the agent starts.
#pragma once

#include "platform/runtime/Basics.h"

namespace AgentBase {

/// How the journal that restored the state database came through (Vaultra::Journal).
enum class JournalState {
  whole,
  /// Lines in it were damaged, and left out: what the agent stored elsewhere may hold them.
  damaged,
  /// It stopped short while the agent went on: what the agent stored elsewhere is newer.
  behind,
};

struct Settings {
  /// Where files that survive a reboot go.
  std::string persistDir = "/mnt/flash/persist";
  /// The IANA enterprise number in the options that carry one; 32473 is for documentation.
  U32 enterpriseNumber = 32473;
  /// The agent sets it back to whole once it has made up for what the journal lost.
  JournalState journal = JournalState::whole;
  /// Of a journal that is behind: the number of the last change that it holds (ChangeNumber.h).
  U64 journalThrough = 0;
};

Settings& settings();

}  // namespace AgentBase
