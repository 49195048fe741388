// DHCPv4 by UDP: client requests, server replies, and time for smart relay to move on.
#include "tests/fuzz/Switch.h"

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  using enum Fuzz::Road;
  Fuzz::run({data, size}, {clientV4, serverV4, serverEcho, clock});
  return 0;
}
