/*
 * Turns a non-blocking TCP socket into a two-way stream of newline-ended frames. send() only
 * queues: a task runs flush(), which writes until the socket is full and then has the watch call
 * it again through handleReady(). The same watch drives receive(), which gathers bytes in input_
 * and hands each whole frame to the owner's handler. Failures in both directions meet in fail(),
 * which closes the socket before telling the owner.
 */
#include "platform/services/QuonSyncConnection.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/runtime/Json.h"

namespace Orvn::QuonSync {
namespace {

// Room for a value of 64 KB, the most that a packet can bring, written as hexadecimal.
constexpr std::size_t kMaxFrameBytes = 256 << 10;
// What one turn of the loop reads, and so a few milliseconds of work between packets.
constexpr std::size_t kChunkBytes = 32 << 10;

// A peer that is silent, unreachable or not reading is given up after this long. The kernel tells
// of the unreachable and of those that do not read; silence in the middle of a frame is noticed
// here.
constexpr int kDeadPeerMsecs = 15'000;
constexpr int kProbeSeconds = 3;

void setOption(const Vek::Fd& socket, int level, int name, int value) {
  if (setsockopt(socket.get(), level, name, &value, sizeof value) < 0) {
    throw Vek::Errno("cannot set a socket option");
  }
}

bool wouldBlock() { return errno == EAGAIN || errno == EINTR; }

}  // namespace

const Vaultra::PathInfo* findRemotePath(std::string_view path) {
  constexpr std::string_view kRoot = "/Vaultra/";
  return path.starts_with(kRoot) ? Vaultra::findPath(path.substr(kRoot.size())) : nullptr;
}

// An accepted socket inherits these options from its listener.
Vek::Fd openSocket() {
  Vek::Fd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0),
                 "cannot open a socket");
  setOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 0);
  setOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
  setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
  // Probes start after 3 idle seconds and repeat every 3; the user timeout, in milliseconds, then
  // ends the connection, and it also covers data that was sent but not acknowledged.
  setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kProbeSeconds);
  setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kProbeSeconds);
  setOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, kDeadPeerMsecs);
  setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
  return socket;
}

Pelko::Ip6Addr mapped(const Pelko::IpGenAddr& address) {
  if (!address.isV4()) return address.v6Addr();
  const auto [a, b, c, d] = address.v4Addr().bytes;
  return {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}}};
}

sockaddr_in6 socketAddress(const Pelko::Ip6Addr& address, Pelko::Port port) {
  sockaddr_in6 result{.sin6_family = AF_INET6, .sin6_port = htons(port)};
  std::copy(address.bytes.begin(), address.bytes.end(), result.sin6_addr.s6_addr);
  return result;
}

Connection::Connection(Vek::Fd socket, Handlers handlers)
    : socket_(std::move(socket)), handlers_(std::move(handlers)) {
  watch_.start(socket_.get());
}

void Connection::send(std::string_view frame) {
  if (!flushTask_.scheduled()) flushTask_.scheduleTask();
  // Failing here would call the owner back from inside its own send(). The check comes before the
  // addition, so one frame may overshoot the limit.
  if (queuedBytes_ > maxQueuedBytes_) return;  // The task fails the connection.
  // The newline counts too: a chunk of 32,760 bytes does not take a frame of 8, which would make
  // 32,769. A frame longer than a chunk gets one of its own.
  if (output_.empty() || output_.back().size() + frame.size() >= kChunkBytes) {
    output_.emplace_back();
  }
  output_.back().append(frame).append(1, '\n');
  queuedBytes_ += frame.size() + 1;
}

void Connection::flush() {
  if (!socket_) return;
  if (queuedBytes_ > maxQueuedBytes_) return fail({"the peer does not keep up"});
  while (!output_.empty()) {
    std::string& chunk = output_.front();
    const ssize_t sent = ::send(socket_.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (sent < 0 && wouldBlock()) break;
    if (sent < 0) return fail({std::strerror(errno)});
    queuedBytes_ -= sent;
    if (chunk.erase(0, sent).empty()) output_.pop_front();
  }
  using Vek::FdWatch;
  // Writability is watched only while output waits, or an idle socket would keep waking the loop.
  // A socket that is still connecting waits this way too.
  watch_.start(socket_.get(), FdWatch::kReadable | (output_.empty() ? 0 : FdWatch::kWritable));
}

void Connection::handleReady() {
  if (!output_.empty()) flush();
  if (socket_) receive();
}

void Connection::receive() {
  std::array<char, kChunkBytes> chunk;
  const ssize_t length = recv(socket_.get(), chunk.data(), chunk.size(), 0);
  if (length < 0 && wouldBlock()) return;
  if (length <= 0) return fail({length < 0 ? std::strerror(errno) : "closed by the peer"});
  input_.append(chunk.data(), length);

  std::string_view rest = input_;
  for (;;) {
    // Without a newline, end is the size of what is left, so an unfinished frame is refused as
    // soon as it passes the limit.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > kMaxFrameBytes) return fail({.reason = "a frame is too long", .isMalformed = true});
    if (end == rest.size()) break;
    std::optional<Vek::InputError> refusal;
    try {
      refusal = handlers_.frame(rest.substr(0, end));
    } catch (const Vek::InputError& error) {
      refusal = error;
    }
    if (refusal) return fail({.reason = refusal->what(), .isMalformed = true});
    // The handler may have released this connection, in which case the remaining frames are
    // dropped.
    if (!hasNotificationActive()) return;
    rest.remove_prefix(end + 1);
  }
  // With "ab\ncd\nef" received, rest is "ef", and the first 6 of the 8 bytes go.
  input_.erase(0, input_.size() - rest.size());
  stalled_.timeMinIs(input_.empty() ? Fenna::kNever
                                    : Vek::System::currentTime() + kDeadPeerMsecs / 1000.0);
  if (handlers_.batchEnd) handlers_.batchEnd();
}

void Connection::handleStalled() { fail({"the peer stopped in the middle of a frame"}); }

// The handler comes last, since it may release the connection. A flush task that is still
// scheduled finds no socket and returns.
void Connection::fail(const Failure& failure) {
  watch_.stop();
  stalled_.timeMinIs(Fenna::kNever);
  socket_ = {};
  handlers_.failure(failure);
}

}  // namespace Orvn::QuonSync
