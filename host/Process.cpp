#include "host/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Made for its owner at once, and never taken over from another user: whoever can write to the
// directory could plant a link where the process writes, or a route database of their own.
void makeDirectory(const std::string& path) {
  fs::path directory = fs::path(path).lexically_normal();
  if (!directory.has_filename()) directory = directory.parent_path();
  std::error_code error;
  if (directory.has_parent_path()) fs::create_directories(directory.parent_path(), error);
  if (error) throw Vek::Errno("cannot create " + path, error.value());
  if (mkdir(directory.c_str(), S_IRWXU) < 0 && errno != EEXIST) {
    throw Vek::Errno("cannot create " + path);
  }

  struct stat found {};
  if (stat(directory.c_str(), &found) < 0) throw Vek::Errno("cannot create " + path);
  if (!S_ISDIR(found.st_mode)) throw std::runtime_error(path + ": not a directory");
  if (found.st_uid != geteuid() && found.st_uid != 0) {
    throw std::runtime_error(path + ": belongs to another user");
  }
  if ((found.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error(path + ": others may write to it");
  }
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
