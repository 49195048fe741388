// Feature toggles. A toggle file is a JSON object from name to true or false.
#pragma once

#include <string>

namespace Flipset {

/// Where the toggle files are; without a directory every toggle has its default. Forgets the
/// toggles read so far.
void directoryIs(std::string directory);

/// Reads the toggle once in a process. A missing file or name gives the default; so does a
/// malformed one, with a warning. Not for a packet path: keep the answer.
bool getToggleState(const std::string& file, const std::string& name, bool byDefault);

}  // namespace Flipset
