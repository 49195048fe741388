/*
 * Answers the state dump command by forking. The parent returns to its event loop at once with
 * accepted or failed, while the child makes the descriptor blocking, writes the dump and exits. An
 * unrecognized command is answered without a fork.
 */
#include "DhcpRelay/agent/DhcpRelayCommandCallback.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ip::Helper::DhcpRelay {
namespace {

constexpr int kSendBufferBytes = 4096;

bool prepareForDump(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // On a non-blocking descriptor a slow reader would make writes fail with EAGAIN and could cut
  // the dump short.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    perror(flags < 0 ? "fcntl F_GETFL" : "fcntl F_SETFL");
    return false;
  }
  // A descriptor that is no socket, such as a pipe or a file, has no send buffer to set and is
  // still good for the dump.
  return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes) == 0 ||
         errno == ENOTSOCK;
}

// Never returns into the event loop, not even by an exception, and runs no destructor.
[[noreturn]] void runChild(const Agent& agent, int fd) noexcept {
  TRACE(1, "Running Child process");
  if (!prepareForDump(fd)) _exit(1);
  const Moro::DumpContext context(fd);
  context.write("\n-----------DhcpRelay Internal State Dump-------------\n\n");
  agent.dumpState(context, 0);
  // Unlike exit(), this skips the exit handlers and the flushing of stdio buffers that the child
  // inherited from the agent.
  _exit(0);
}

}  // namespace

auto DhcpRelayCommandCallback::handleCommand(int fd, const Fenna::String& command) -> Result {
  if (command != "DUMP_DHCPRELAY_STATE") return Result::unknown;
  return forkAndRunShowTechCommand(fd, command);
}

auto DhcpRelayCommandCallback::forkAndRunShowTechCommand(int fd, const Fenna::String& command)
    -> Result {
  const pid_t pid = childProcessTrackerSm_->fork({STDOUT_FILENO, STDERR_FILENO, fd});
  // Does not return, so what follows runs in the parent alone.
  if (pid == 0) runChild(dhcpRelayAgent_, fd);
  if (pid < 0) {
    // Read before tracing, which may itself change errno.
    const char* cause = std::strerror(errno);
    TRACE(1, "fork failed errno='{}' cmd='{}'", cause, command);
    Vek::writeAll(fd, fmt::format("Error executing show command: {}\n", cause));
    return Result::failed;
  }
  TRACE(1, "Executing show command in forked process pid={} command: {}", pid, command);
  return Result::accepted;
}

}  // namespace Ip::Helper::DhcpRelay
