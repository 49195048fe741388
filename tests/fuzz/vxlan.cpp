// Frames that the host traps from the underlay, raw or around a message, and the server replies
// that go back through the tunnel.
#include "tests/fuzz/Switch.h"

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  using enum Fuzz::Road;
  Fuzz::run({data, size}, {vxlanFrame, wrappedVxlan, serverV4, serverV6, serverEcho, clock});
  return 0;
}
