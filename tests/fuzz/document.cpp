// A state document, as `check` and `set` take it, applied to a running agent. One agent takes
// document after document: the patch that brings back what a document changed follows it, and the
// agent is made anew when anything of the document outlives that.
#include "platform/runtime/Json.h"
#include "platform/services/StateDocument.h"
#include "tests/fuzz/Switch.h"

namespace {

using Vek::Json;

/// The merge patch that turns `now` back into `was`.
Json undoing(const Json& now, const Json& was) {
  if (!now.is_object() || !was.is_object()) return was;
  Json patch = Json::object();
  for (const auto& item : now.items()) {
    if (!was.contains(item.key())) patch[item.key()] = nullptr;
  }
  for (const auto& item : was.items()) {
    const auto found = now.find(item.key());
    if (found == now.end()) {
      patch[item.key()] = item.value();
    } else if (*found != item.value()) {
      patch[item.key()] = undoing(*found, item.value());
    }
  }
  return patch;
}

/// Applies the document, and then what undoes it. False if the agent is not as it was.
bool applyAndUndo(Fuzz::Switch& rig, std::string_view text) {
  std::optional<Vaultra::StateDocument> document;
  try {
    document.emplace(text);
  } catch (const Vek::InputError&) {
    // Refused, as it should be, as a whole.
  }
  // What the document names, as it was.
  Json was = Json::object();
  if (document) {
    const Json patches = Vek::parseJson(text, Vek::Place("document"));
    for (const auto& item : patches.items()) {
      if (!rig.em->entity(item.key())) return false;  // The document makes it.
      was[item.key()] = Json::parse(Vaultra::entityToJson(*rig.em, item.key()));
    }
    // As `set` does, but for the mirrored paths, which the host would publish anew only with a
    // device's change: none comes.
    document->applyTo(*rig.em);
  }
  rig.clock.advance(10);
  rig.takeSent();
  if (!document) return true;
  if (Fuzz::digesting()) rig.mix(rig.agentState());

  Json undo = Json::object();
  for (const auto& item : was.items()) {
    undo[item.key()] =
        undoing(Json::parse(Vaultra::entityToJson(*rig.em, item.key())), item.value());
  }
  try {
    Vaultra::StateDocument(undo.dump()).applyTo(*rig.em);
  } catch (const Vek::InputError&) {
    return false;
  }
  rig.clock.advance(0);
  rig.network.takeDatagrams();
  rig.network.takeFrames();
  for (const auto& item : was.items()) {
    if (Json::parse(Vaultra::entityToJson(*rig.em, item.key())) != item.value()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  // The fuzzer's first run, of no input, does not count what it reaches: the agent's start then
  // would not count at all.
  if (size == 0) return 0;
  Fuzz::runSettled(
      [&](Fuzz::Switch& rig) {
        return applyAndUndo(rig, Fenna::textOf({data, size}));
      },
      {.wholeState = true});
  return 0;
}
