/*
 * Formats a message, passes it to the trace and then, if its allowance permits, to the sink or
 * standard error. Allowances are kept by the address of the format string, not its text, so calls
 * that share a format share one window. Setting a sink starts them all afresh.
 */
#include "platform/runtime/Log.h"

#include <unistd.h>

#include <map>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Fd.h"
#include "platform/runtime/Trace.h"

namespace Vek {
namespace {

constexpr Fenna::Duration kWindow = 10;
constexpr U32 kLinesPerWindow = 10;

struct Allowance {
  Fenna::Duration windowEnd = -Fenna::kNever;
  U32 used = 0;
};

std::map<const char*, Allowance> allowanceByFormat;
std::function<void(const std::string&)> logSink;

}  // namespace

void writeLog(std::string_view severity, fmt::string_view format, fmt::format_args args) {
  std::string line = fmt::format("{}: {}", severity, fmt::vformat(format, args));
  TRACE(0, "{}", line);

  Allowance& allowance = allowanceByFormat[format.data()];
  const Fenna::Duration now = System::currentTime();
  if (now >= allowance.windowEnd) allowance = {.windowEnd = now + kWindow};
  if (allowance.used == kLinesPerWindow) return;
  // The tenth line of a window still goes out, with this notice; the eleventh returns above.
  if (++allowance.used == kLinesPerWindow) line += " (more of these are left out for a while)";

  if (logSink) return logSink(line);
  writeAll(STDERR_FILENO, fmt::format("dhcp-relay: {}\n", line));
}

void logSinkIs(std::function<void(const std::string& line)> sink) {
  logSink = std::move(sink);
  allowanceByFormat.clear();
}

}  // namespace Vek
