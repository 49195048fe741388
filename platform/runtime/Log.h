// The system log: what an operator must see. It goes to standard error and into the trace ring.
// Each message is limited to a few lines in ten seconds, so packets cannot flood the log.
#pragma once

#include <functional>

#include "platform/runtime/Value.h"

namespace Vek {

void writeLog(std::string_view severity, fmt::string_view format, fmt::format_args args);

template <class... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
  writeLog("error", format, fmt::make_format_args(args...));
}

template <class... Args>
void logWarning(fmt::format_string<Args...> format, Args&&... args) {
  writeLog("warning", format, fmt::make_format_args(args...));
}

/// Sends lines to `sink` in place of standard error (null: back again), and resets the limits.
void logSinkIs(std::function<void(const std::string& line)> sink);

}  // namespace Vek
