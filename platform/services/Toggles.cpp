#include "platform/services/Toggles.h"

#include <unistd.h>

#include <map>
#include <set>

#include "platform/runtime/Fd.h"
#include "platform/runtime/Json.h"
#include "platform/runtime/Log.h"

namespace Flipset {
namespace {

/// Each toggle file, and the toggles that it may name. An option 82 builder and parser of the DHCP
/// library's earlier kind is not kept, so "DhcpInfoOptParserRefactored" changes nothing.
const std::map<std::string, std::set<std::string>, std::less<>> kToggleFiles = {
    {"DhcpLib.json", {"DhcpInfoOptParserRefactored", "DhcpRelayTunnelEncapReplies"}},
    {"DhcpRelay.json", {"DhcpRelayPrefixBindingSyncV6"}},
};

/// What the files say, by file and name.
std::map<std::pair<std::string, std::string>, bool> given;
/// The answers given so far, which stay.
std::map<std::pair<std::string, std::string>, bool> known;

/// Keeps each valid toggle of the file, and warns about the rest: each of those keeps its default.
void readFile(const std::string& directory, const std::string& file,
              const std::set<std::string>& names) {
  const std::string path = directory + '/' + file;
  if (access(path.c_str(), F_OK) != 0) return;
  const Vek::Place place(path);
  try {
    const Vek::Json toggles = Vek::parseJson(Vek::readFile(path), place);
    if (!toggles.is_object()) place.refuse(toggles, "an object from toggle name to true or false");
    for (const auto& [name, value] : toggles.items()) {
      try {
        const Vek::Place at = place.attribute(name);
        if (!names.contains(name)) at.refuse("is not a toggle of this file");
        bool state = false;
        Vek::readJson(value, state, at);
        given[{file, name}] = state;
      } catch (const std::runtime_error& error) {
        Vek::logWarning("{}; it is ignored", error.what());
      }
    }
  } catch (const std::runtime_error& error) {
    Vek::logWarning("{}; its toggles keep their defaults", error.what());
  }
}

}  // namespace

void directoryIs(const std::string& directory) {
  given.clear();
  known.clear();
  if (directory.empty()) return;
  for (const auto& [file, names] : kToggleFiles) readFile(directory, file, names);
}

bool getToggleState(const std::string& file, const std::string& name, bool byDefault) {
  const auto found = given.find({file, name});
  return known.try_emplace({file, name}, found == given.end() ? byDefault : found->second)
      .first->second;
}

}  // namespace Flipset
