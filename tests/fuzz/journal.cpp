// A journal, as a start after a crash finds it: replayed, and then the agent starts on it.
#include "tests/fuzz/Switch.h"

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  Fuzz::Switch rig(Fenna::textOf({data, size}));
  rig.clock.advance(10);
  rig.finish();
  return 0;
}
