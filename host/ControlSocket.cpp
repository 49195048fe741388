#include "host/ControlSocket.h"

#include <fcntl.h>

namespace Host {

ControlSocketAddress::ControlSocketAddress(const std::string& runDir, const std::string& attempt)
    : directory_(open(runDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), attempt) {
  address_.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(directory_.get()) + "/control";
  path.copy(address_.sun_path, sizeof address_.sun_path - 1);
}

}  // namespace Host
