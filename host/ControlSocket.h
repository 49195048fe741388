// The control socket's address and protocol.
//
// A connection carries one request: a verb's byte and its argument, up to the end of the client's
// half of the stream. The answer is the output and then kDone, or kRefused and the reason. A
// command's output comes from a child process, and ends with the stream. A command that the agent
// fails has the agent's account of it first, then kRefused, the command's text and ": failed".
// An answer that the client has not taken in time is cut off: the stream ends early. A request that
// the program lets go before its answer, to make room or because it came too slowly, is refused;
// when the program had not taken all of it, the stream then ends with a reset.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/runtime/Fd.h"

namespace Host {

enum class Verb : char { get = 'G', set = 'S', command = 'C' };

// Neither can stand in JSON or in a dump.
inline constexpr char kDone = '\x06';
inline constexpr char kRefused = '\x15';

/// Names the socket through a descriptor of its directory: an address holds only 108 bytes.
class ControlSocketAddress {
 public:
  /// Throws Vek::Errno, naming the attempt.
  ControlSocketAddress(const std::string& runDir, const std::string& attempt);

  const char* path() const { return address_.sun_path; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  static constexpr unsigned kSize = sizeof(sockaddr_un);

 private:
  Vek::Fd directory_;
  sockaddr_un address_{};
};

}  // namespace Host
