// The order of what the agent writes to the state database, shared by the stores that keep it.
#pragma once

#include "platform/runtime/Basics.h"

namespace AgentBase {

/// The number of the latest change of what the agent writes, in the order in which the restart
/// journal takes them. It never goes back: the journal keeps it from one start of the program to
/// the next, and a store that keeps it too raises it at a start. A store that records it where it
/// writes can tell at a later start whether it took writes for longer than the journal did.
inline U64& changeNumber() {
  static U64 number = 0;
  return number;
}

}  // namespace AgentBase
