#include "host/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>

namespace Host {

namespace fs = std::filesystem;

// Trying it out also tells whether the privilege holds for this network namespace.
void requirePrivilege() {
  const Vek::Fd raw(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!raw) throw Vek::Errno("run needs root, or CAP_NET_RAW and CAP_NET_ADMIN");
}

AgentBase::AgentFactory& loadPlugIn() {
  const fs::path prefix = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const fs::path plugIn = prefix / "lib/dhcp-relay/libDhcpRelay.so";
  void* library = dlopen(plugIn.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* factory = library ? dlsym(library, "agentFactory") : nullptr;
  if (!factory) throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
  return *reinterpret_cast<AgentBase::AgentFactory*>(factory);
}

void makeDirectory(const std::string& path) {
  std::error_code error;
  if (fs::create_directories(path, error)) fs::permissions(path, fs::perms::owner_all, error);
  if (error) throw Vek::Errno("cannot create " + path, error.value());
}

Vek::Fd claimRunDirectory(const std::string& path) {
  makeDirectory(path);
  Vek::Fd directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
  if (flock(directory.get(), LOCK_EX | LOCK_NB) == 0) return directory;
  if (errno != EWOULDBLOCK) throw Vek::Errno("cannot lock " + path);
  throw std::runtime_error(path + ": another dhcp-relay is already running there");
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace Host
