// Frames on snooped ports, raw or around a message, and the server replies that return to them.
#include "tests/fuzz/Switch.h"

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  using enum Fuzz::Road;
  Fuzz::run({data, size},
            {accessPort, trunkPort, wrappedPort, serverV4, serverV6, serverEcho, clock});
  return 0;
}
