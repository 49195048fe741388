// Feature toggles. A toggle file is a JSON object from name to true or false.
#pragma once

#include <string>

namespace Flipset {

/// Where the toggle files are; without a directory every toggle has its default. Reads and checks
/// every toggle file there at once: a file that is not JSON, or not an object, an unknown name and
/// a value that is not true or false are each warned about, with the file and the cause, and leave
/// the toggles concerned at their defaults. Forgets the toggles read so far.
void directoryIs(const std::string& directory);

/// The toggle as the files said, once in a process. A missing file or name gives the default.
/// Not for a packet path: keep the answer.
bool getToggleState(const std::string& file, const std::string& name, bool byDefault);

}  // namespace Flipset
