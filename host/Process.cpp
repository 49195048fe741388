#include "host/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <tuple>

#include "platform/runtime/Hook.h"
#include "platform/runtime/Log.h"

namespace Host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrivilege =
    "run needs root, or CAP_NET_RAW, CAP_NET_ADMIN and CAP_NET_BIND_SERVICE";

/// False if the port may not be bound for want of privilege. The port is shared, so a DHCP server
/// that holds it is no hindrance; a family that the namespace lacks is none either.
bool mayBind(int family, U16 port) {
  const Vek::Fd udp(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!udp) return true;
  const int on = 1;
  setsockopt(udp.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{.sin6_family = AF_INET6, .sin6_port = htons(port)};
  if (family == AF_INET6) {
    setsockopt(udp.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  } else {
    *reinterpret_cast<sockaddr_in*>(&address) = {.sin_family = AF_INET, .sin_port = htons(port)};
  }
  return bind(udp.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
         (errno != EACCES && errno != EPERM);
}

/// The name is the network namespace's own: an abstract socket belongs to the namespace that made
/// it, and goes with the process.
constexpr std::string_view kClaimName = "dhcp-relay";
constexpr socklen_t kNamespaceClaimLength = offsetof(sockaddr_un, sun_path) + 1 + kClaimName.size();

sockaddr_un namespaceClaimAddress() {
  sockaddr_un address{.sun_family = AF_UNIX};
  kClaimName.copy(address.sun_path + 1, kClaimName.size());
  return address;
}

/// What the one that runs says about itself; "process N" alone if it does not answer in time.
std::string describeHolder() {
  const Vek::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = namespaceClaimAddress();
  if (!fd ||
      connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), kNamespaceClaimLength) < 0) {
    return "";
  }
  ucred holder{};
  socklen_t length = sizeof holder;
  getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &holder, &length);
  std::string description = fmt::format("process {}", holder.pid);
  const timeval patience{.tv_sec = 5};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::array<char, PATH_MAX> runDir;
  const ssize_t read = recv(fd.get(), runDir.data(), runDir.size(), MSG_WAITALL);
  if (read <= 0) return description;
  // Whatever holds the name can answer, so only a printable path is repeated.
  const std::string_view said(runDir.data(), read);
  if (!std::all_of(said.begin(), said.end(), [](char c) { return c >= ' ' && c != '\x7f'; })) {
    return description;
  }
  return fmt::format("{}, run directory {}", description, said);
}

/// In the persist directory, beside the route database.
constexpr const char* kPersistLock = "dhcp-relay.lock";
/// How soon a persist directory that was removed and made again is claimed again: a stat.
constexpr Fenna::Duration kPersistClaimCheck = 1;

}  // namespace

// Trying it out also tells whether the privilege holds for this network namespace.
void requirePrivilege() {
  const Vek::Fd raw(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!raw) throw Vek::Errno(kPrivilege);
  // The ports are only bound once the agent runs, and their failure would only be logged.
  if (!mayBind(AF_INET, 67) || !mayBind(AF_INET6, 547)) throw Vek::Errno(kPrivilege);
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
  if (const char* unfit = Vek::unfitDirectory(directory.c_str())) {
    throw std::runtime_error(path + ": " + unfit);
  }
}

Vek::Fd claimRunDirectory(const std::string& path) {
  makeDirectory(path);
  Vek::Fd directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
  if (flock(directory.get(), LOCK_EX | LOCK_NB) == 0) return directory;
  if (errno != EWOULDBLOCK) throw Vek::Errno("cannot lock " + path);
  throw std::runtime_error(path + ": another dhcp-relay is already running there");
}

PersistClaim::PersistClaim(std::string path, std::string runDir)
    : path_(std::move(path)), runDir_(std::move(runDir)) {
  makeDirectory(path_);
  claim();
  check_.scheduleTaskDelay(kPersistClaimCheck);
}

void PersistClaim::claim() {
  const std::string file = (fs::path(path_) / kPersistLock).string();
  // Relaying goes on from a read-only directory. There an earlier run's file, or else the
  // directory, is the lock, and who holds it cannot be written down.
  const mode_t ownerOnly = S_IRUSR | S_IWUSR;
  std::string locked = file;
  Vek::Fd lock(open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, ownerOnly));
  const bool named = bool(lock);
  if (!lock && errno == EROFS)
    lock = Vek::Fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock && errno == ENOENT) {
    locked = path_;
    lock = Vek::Fd(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!lock) throw Vek::Errno("cannot open " + file);

  if (flock(lock.get(), LOCK_EX | LOCK_NB) < 0) {
    if (errno != EWOULDBLOCK) throw Vek::Errno("cannot lock " + file);
    std::array<char, PATH_MAX + 64> said{};
    const ssize_t read = named ? pread(lock.get(), said.data(), said.size(), 0) : 0;
    std::string holder(said.data(), std::max<ssize_t>(read, 0));
    while (!holder.empty() && holder.back() == '\n') holder.pop_back();
    // Whoever can write to the directory could have written the file, so only a printable line
    // is repeated.
    const bool printable =
        std::all_of(holder.begin(), holder.end(), [](char c) { return c >= ' ' && c != '\x7f'; });
    throw std::runtime_error(path_ + ": another dhcp-relay already keeps its routes there" +
                             (holder.empty() || !printable ? "" : " (" + holder + ")"));
  }
  lock_ = std::move(lock);
  locked_ = std::move(locked);
  if (!named) return;
  const std::string holder = fmt::format("process {}, run directory {}\n", getpid(),
                                         fs::absolute(runDir_).lexically_normal().string());
  // On a full file system the name may not fit; a refusal then names nobody, never an earlier run.
  if (ftruncate(lock_.get(), 0) == 0 &&
      pwrite(lock_.get(), holder.data(), holder.size(), 0) != ssize_t(holder.size())) {
    std::ignore = ftruncate(lock_.get(), 0);
  }
}

// A directory that is gone is not made again here: it may have been a file system that is no longer
// mounted. The route database reports it meanwhile.
void PersistClaim::handleCheck() {
  check_.scheduleTaskDelay(kPersistClaimCheck);
  reclaim();
  // The agent's files there may have gone too, with the directory or alone.
  Moro::runHooks(Moro::HookMoment::persistDirChecked);
}

void PersistClaim::reclaim() {
  struct stat held {};
  struct stat there {};
  if (fstat(lock_.get(), &held) == 0 && stat(locked_.c_str(), &there) == 0 &&
      held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
    return;
  }
  if (access(path_.c_str(), F_OK) < 0) return;
  try {
    makeDirectory(path_);
    claim();
    refused_ = false;
  } catch (const std::exception& error) {
    if (!std::exchange(refused_, true)) Vek::logError("{}", error.what());
  }
}

NamespaceClaim::NamespaceClaim(const std::string& runDir)
    : runDir_(fs::absolute(runDir).lexically_normal()),
      listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket") {
  const sockaddr_un address = namespaceClaimAddress();
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), kNamespaceClaimLength) <
          0 ||
      listen(listener_.get(), SOMAXCONN) < 0) {
    if (errno != EADDRINUSE) throw Vek::Errno("cannot claim the network namespace");
    const std::string holder = describeHolder();
    throw std::runtime_error("another dhcp-relay is already running in this network namespace" +
                             (holder.empty() ? "" : " (" + holder + ")"));
  }
  watch_.start(listener_.get());
}

void NamespaceClaim::handleAsker() {
  const Vek::Fd asker(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // One short answer to a new connection fits its buffer, so nobody makes this wait.
  if (asker) send(asker.get(), runDir_.data(), runDir_.size(), MSG_NOSIGNAL);
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace Host
