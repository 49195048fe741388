// A journal, as a start after a crash finds it: replayed, and then the agent starts on it.
//
// One switch takes journal after journal: before each, the agent's state and files are gone and
// the clock is back where it was at the first start, as a new process would find them, and the
// rest of the database is as the switch made it. An agent that starts on a state does what it
// did the first time on it; a journal that replays to a state that an agent has started on is
// replayed alone (with FUZZ_DIGEST, the agent starts all the same, and must do the same again).
#include "platform/services/Journal.h"

#include <array>

#include "platform/services/EntityManager.h"
#include "tests/fuzz/Switch.h"

namespace {

/// All that the agent finds of its own at a start, as a journal gives it.
std::string agentStateOf(Vaultra::EntityManager& em) {
  std::string state;
  for (const Vaultra::PathInfo& info : Vaultra::statePaths()) {
    if (info.writer != Vaultra::Writer::agent) continue;
    em.changes(info.path).snapshot([&](std::string_view change) {
      state.append(info.path).append(1, ' ').append(change).append(1, '\n');
    });
  }
  return state;
}

/// The states that an agent has started on, by their hash, with the digest of what it did. Kept
/// in place, so that an input takes no memory that it does not give back; emptied when half full.
class StartedStates {
 public:
  /// The entry of `hash`: its digest is 0 if it is new.
  U64& digestOf(U64 hash) {
    hash = hash ? hash : 1;
    if (count_ >= kSlots / 2) {
      entries_.fill({});
      count_ = 0;
    }
    for (std::size_t slot = hash % kSlots;; slot = (slot + 1) % kSlots) {
      Entry& entry = entries_[slot];
      if (entry.hash == hash) return entry.digest;
      if (entry.hash == 0) {
        ++count_;
        entry.hash = hash;
        return entry.digest;
      }
    }
  }

 private:
  static constexpr std::size_t kSlots = 1 << 16;
  struct Entry {
    U64 hash = 0;
    U64 digest = 0;
  };
  std::array<Entry, kSlots> entries_{};
  std::size_t count_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  // The fuzzer's first run, of no input, does not count what it reaches: the making of the switch
  // then would not count at all. An input that replays to nothing starts the agent as none does.
  if (size == 0) return 0;
  // Never destroyed: an input may make statics that the agent uses, and they go at exit.
  static auto& rig = *new Fuzz::Switch({}, false);
  static auto& started = *new StartedStates;
  rig.crashedWith(Fenna::textOf({data, size}));
  U64& known = started.digestOf(std::hash<std::string>()(agentStateOf(*rig.em)));
  if (known != 0 && !Fuzz::digesting()) return 0;
  rig.start();
  rig.clock.advance(10);
  rig.takeSent();
  if (Fuzz::digesting()) rig.mix(rig.agentState());
  rig.finish();
  for (const std::string& line : rig.log) rig.mix(line);
  const U64 digest = rig.takeDigest();
  if (Fuzz::digesting()) {
    fmt::print(stderr, "digest {:016x}\n", digest);
    if (known != 0 && known != digest) throw std::logic_error("a start on a known state differed");
  }
  known = digest;
  return 0;
}
