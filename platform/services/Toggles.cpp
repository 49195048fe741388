#include "platform/services/Toggles.h"

#include <unistd.h>

#include <map>

#include "platform/runtime/Fd.h"
#include "platform/runtime/Json.h"
#include "platform/runtime/Log.h"

namespace Flipset {
namespace {

std::string toggleDirectory;
std::map<std::pair<std::string, std::string>, bool> known;

bool readToggle(const std::string& path, const std::string& name, bool state) {
  if (access(path.c_str(), F_OK) != 0) return state;
  try {
    const Vek::Place place(path);
    const Vek::Json toggles = Vek::parseJson(Vek::readFile(path), place);
    if (!toggles.is_object()) place.refuse(toggles, "an object");
    if (toggles.contains(name)) Vek::readJson(toggles[name], state, place.attribute(name));
  } catch (const std::runtime_error& error) {
    Vek::logWarning("{}; {} keeps its default", error.what(), name);
  }
  return state;
}

}  // namespace

void directoryIs(std::string directory) {
  toggleDirectory = std::move(directory);
  known.clear();
}

bool getToggleState(const std::string& file, const std::string& name, bool byDefault) {
  const auto [toggle, isNew] = known.try_emplace({file, name}, byDefault);
  if (isNew && !toggleDirectory.empty()) {
    toggle->second = readToggle(toggleDirectory + '/' + file, name, byDefault);
  }
  return toggle->second;
}

}  // namespace Flipset
