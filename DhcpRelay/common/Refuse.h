// One check of a packet handler, in one statement.
#pragma once

#include "platform/runtime/Trace.h"

/// If the condition holds, traces the reason and returns false, none or zero from the function:
///   REFUSE_IF(hops >= kLimit, 1, "pkt with hop count: {}", hops);
#define REFUSE_IF(condition, level, ...) \
  do {                                   \
    if (condition) {                     \
      TRACE(level, __VA_ARGS__);         \
      return {};                         \
    }                                    \
  } while (false)
