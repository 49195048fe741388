#include "host/ControlServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace Host {
namespace {

// One more closes the oldest, so stalled clients cannot lock an operator out.
constexpr std::size_t kMaxConnections = 64;
// A peer's 100,000 bindings take about 25 MB.
constexpr std::size_t kMaxRequestBytes = 64 << 20;
constexpr Fenna::Duration kIdleLimit = 60;

}  // namespace

class ControlServer::Connection : public Vek::Reactor {
 public:
  Connection(ControlServer& server, U64 id, Vek::Fd fd)
      : server_(server), id_(id), fd_(std::move(fd)) {
    watch_.start(fd_.get());
    idle_.timeMinIs(Vek::System::currentTime() + kIdleLimit);
  }

 private:
  void handleReady() {
    idle_.timeMinIs(Vek::System::currentTime() + kIdleLimit);
    answer_.empty() ? receive() : send();
  }

  void receive() {
    std::array<char, 65536> chunk;
    const ssize_t length = read(fd_.get(), chunk.data(), chunk.size());
    if (length < 0) return closeUnlessBusy();
    if (length > 0) {
      // The rest of a request that is too long is read and dropped, so the client gets its answer.
      if (request_.size() <= kMaxRequestBytes) request_.append(chunk.data(), length);
      return;
    }
    answer_ = serve(std::exchange(request_, {}));
    if (answer_.empty()) return close();
    // In the next turn, so what the request has deferred to the end of this one is done by then.
    watch_.start(fd_.get(), Vek::FdWatch::kWritable);
  }

  /// Empty when the answer is somebody else's to write.
  std::string serve(const std::string& request) try {
    if (request.size() > kMaxRequestBytes) throw std::runtime_error("the request is too long");
    const std::string_view argument = std::string_view(request).substr(request.empty() ? 0 : 1);
    switch (Verb(request[0])) {
      case Verb::get: return server_.handler_.get(argument) + kDone;
      case Verb::set: server_.handler_.set(argument); return {kDone};
      case Verb::command: return serveCommand(std::string(argument));
    }
    throw std::runtime_error("unknown request");
  } catch (const std::exception& error) {
    return kRefused + std::string(error.what());
  }

  std::string serveCommand(const std::string& text) {
    using Result = AgentBase::AgentCommandCallback::Result;
    const Result result = server_.handler_.command(fd_.get(), text);
    if (result == Result::accepted) return {};
    throw std::runtime_error(
        fmt::format("{}: {}", text, result == Result::unknown ? "unknown command" : "failed"));
  }

  void send() {
    const ssize_t length = ::send(fd_.get(), &answer_[sent_], answer_.size() - sent_, MSG_NOSIGNAL);
    if (length < 0) return closeUnlessBusy();
    sent_ += length;
    if (sent_ == answer_.size()) close();
  }

  void closeUnlessBusy() {
    if (errno != EAGAIN && errno != EINTR) close();
  }
  void close() { server_.connections_.erase(id_); }

  ControlServer& server_;
  U64 id_;
  Vek::Fd fd_;
  Vek::FdWatch watch_{*this, &Connection::handleReady};
  Vek::Timer idle_{*this, &Connection::close};
  std::string request_;
  std::string answer_;
  std::size_t sent_ = 0;
};

ControlServer::ControlServer(const std::string& runDir, Handler& handler)
    : handler_(handler),
      address_(runDir, runDir),
      listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket") {
  unlink(address_.path());
  // Nobody can connect before the listen, so the socket is never open to others.
  if (::bind(listener_.get(), address_.get(), ControlSocketAddress::kSize) < 0 ||
      chmod(address_.path(), S_IRUSR | S_IWUSR) < 0 || listen(listener_.get(), SOMAXCONN) < 0) {
    throw Vek::Errno("cannot make the control socket in " + runDir);
  }
  watch_.start(listener_.get());
}

ControlServer::~ControlServer() { unlink(address_.path()); }

void ControlServer::handleClient() {
  Vek::Fd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) return;
  if (connections_.size() == kMaxConnections) connections_.erase(U64(*connections_.keys()));
  const U64 id = nextId_++;
  connections_.emplace(id, *this, id, std::move(fd));
}

}  // namespace Host
