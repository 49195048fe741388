#include "platform/services/HostLookup.h"

#include <ares.h>
#include <netinet/in.h>

namespace Dinsel {
namespace {

// The library's own defaults take over a minute to give up on a silent name server.
constexpr int kTimeoutMsecs = 2000;
constexpr int kTries = 2;

HostLookup::Answer answerOf(const ares_addrinfo& result) {
  std::set<Pelko::IpAddr> addresses;
  int lifetime = std::numeric_limits<int>::max();
  for (const auto* alias = result.cnames; alias; alias = alias->next) {
    lifetime = std::min(lifetime, alias->ttl);
  }
  for (const auto* node = result.nodes; node; node = node->ai_next) {
    if (node->ai_family != AF_INET) continue;
    const in_addr& address = reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
    addresses.insert(Pelko::IpAddr::from({reinterpret_cast<const U8*>(&address), sizeof address}));
    lifetime = std::min(lifetime, node->ai_ttl);
  }
  if (addresses.empty()) return {.addresses = addresses, .error = ares_strerror(ARES_ENODATA)};
  return {.addresses = std::move(addresses), .lifetime = Fenna::Duration(lifetime)};
}

}  // namespace

HostLookup::HostLookup(const Fenna::String& hostname, std::function<void(const Answer&)> done)
    : done_(std::move(done)) {
  ares_options options{};
  options.timeout = kTimeoutMsecs;
  options.tries = kTries;
  options.sock_state_cb = socketStateIs;
  options.sock_state_cb_data = this;
  const int given = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
  if (const int status = ares_init_options(&channel_, &options, given); status != ARES_SUCCESS) {
    resultIs(this, status, 0, nullptr);
  } else {
    const ares_addrinfo_hints hints{.ai_flags = ARES_AI_NOSORT, .ai_family = AF_INET};
    ares_getaddrinfo(channel_, hostname.c_str(), nullptr, &hints, resultIs, this);
  }
  armTimer();
}

HostLookup::~HostLookup() {
  if (channel_) ares_destroy(channel_);
}

void HostLookup::socketStateIs(void* self, int fd, int readable, int writable) {
  auto& lookup = *static_cast<HostLookup*>(self);
  const U32 events =
      (readable ? Vek::FdWatch::kReadable : 0) | (writable ? Vek::FdWatch::kWritable : 0);
  if (events == 0) return void(lookup.sockets_.erase(fd));
  const auto handler = [&lookup, fd] { lookup.handleSocket(fd); };
  try {
    lookup.sockets_.try_emplace(fd, lookup, handler).first->second.start(fd, events);
  } catch (const Vek::Errno& error) {  // It must not unwind through the library.
    lookup.answer_ = Answer{.error = error.what()};
  }
}

// Runs inside the library, so it only keeps the answer; the timer delivers it.
void HostLookup::resultIs(void* self, int status, int /*timeouts*/, ares_addrinfo* result) {
  Answer answer{.error = ares_strerror(status)};
  if (status == ARES_SUCCESS && result) answer = answerOf(*result);
  if (status == ARES_ENOTFOUND || status == ARES_ENODATA) answer.addresses.emplace();
  if (result) ares_freeaddrinfo(result);
  static_cast<HostLookup*>(self)->answer_ = std::move(answer);
}

void HostLookup::handleSocket(int fd) {
  ares_process_fd(channel_, fd, fd);
  armTimer();
}

void HostLookup::handleTimer() {
  if (answer_) return done_(*answer_);
  ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  armTimer();
}

void HostLookup::armTimer() {
  Fenna::Duration delay = 0;
  if (!answer_) {
    timeval longest{.tv_sec = 1};
    timeval shorter;
    const timeval& wait = *ares_timeout(channel_, &longest, &shorter);
    delay = double(wait.tv_sec) + double(wait.tv_usec) / 1e6;
  }
  timer_.timeMinIs(Vek::System::currentTime() + delay);
}

}  // namespace Dinsel
