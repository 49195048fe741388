// DHCPv6 by UDP: client messages, Relay-Replies and what else servers send, the frames from which
// the relay learns clients' link-layer addresses, and time for bindings to expire.
#include "tests/fuzz/Switch.h"

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  using enum Fuzz::Road;
  Fuzz::run({data, size}, {clientV6, serverV6, clientFrame, serverEcho, clock});
  return 0;
}
