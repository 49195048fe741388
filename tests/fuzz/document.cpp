// A state document, as `check` and `set` take it, applied to a running agent.
#include "platform/runtime/Json.h"
#include "tests/fuzz/Switch.h"

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  Fuzz::Switch rig;
  try {
    rig.set(Fenna::textOf({data, size}));
  } catch (const Vek::InputError&) {
    // Refused, as it should be, as a whole.
  }
  rig.clock.advance(10);
  rig.finish();
  return 0;
}
