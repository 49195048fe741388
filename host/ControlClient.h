// The asking side of the control socket.
#pragma once

#include "host/ControlSocket.h"

namespace Host {

/// The running program's answer. Throws, with the reason, if it refuses or cannot be reached.
std::string ask(const std::string& runDir, Verb verb, const std::string& argument);

}  // namespace Host
