#include "host/ControlServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace Host {
namespace {

// One more closes the oldest, so stalled clients cannot lock an operator out.
constexpr std::size_t kMaxConnections = 64;
// What the requests of all connections may hold together; one request alone may take all of it.
// A peer's 100,000 bindings take about 25 MB.
constexpr std::size_t kBudgetBytes = 64 << 20;
constexpr Fenna::Duration kIdleLimit = 60;

}  // namespace

class ControlServer::Connection : public Vek::Reactor {
 public:
  Connection(ControlServer& server, U64 id, Vek::Fd fd)
      : server_(server), id_(id), fd_(std::move(fd)) {
    watch_.start(fd_.get());
    idle_.timeMinIs(Vek::System::currentTime() + kIdleLimit);
  }
  ~Connection() override {
    dropRequest();
    if (waiting_) std::erase(server_.waitingGets_, id_);
  }

  /// The turn of its `get` has come: a child writes the answer, and the connection goes.
  void answerGet() try {
    waiting_ = false;
    const Handler::Answer answer = server_.handler_.get(argument());
    const pid_t pid = server_.children_->fork({fd_.get()});
    if (pid < 0) throw Vek::Errno("cannot start the process that writes the answer");
    if (pid == 0) writeInChild(answer);
    server_.getChild_ = Vek::Fd(int(syscall(SYS_pidfd_open, pid, 0)));
    if (server_.getChild_) server_.getChildWatch_.start(server_.getChild_.get());
    close();
  } catch (const std::exception& error) {
    answerWith(kRefused + std::string(error.what()));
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
    if (length > 0) return hold({chunk.data(), std::size_t(length)});
    if (!refusal_.empty()) return answerWith(std::move(refusal_));
    serve();
  }

  /// Keeps what has come of the request, within the budget that all connections share. The
  /// rest of a request that is refused is read and dropped, so the client gets its answer.
  void hold(std::string_view bytes) {
    if (!refusal_.empty()) return;
    const std::size_t needed = request_.size() + bytes.size();
    if (needed > request_.capacity()) {
      const std::size_t room = kBudgetBytes - (server_.held_ - request_.capacity());
      if (needed > kBudgetBytes) {
        return refuse(
            fmt::format("the request is too long: the limit is {} MiB", kBudgetBytes >> 20));
      }
      if (needed > room) {
        return refuse(fmt::format("the control socket is busy: its requests hold all of its {} MiB",
                                  kBudgetBytes >> 20));
      }
      const std::size_t grown = std::min(std::max(needed, 2 * request_.capacity()), room);
      server_.held_ += grown - request_.capacity();
      request_.reserve(grown);
    }
    request_.insert(request_.end(), bytes.begin(), bytes.end());
  }

  void refuse(std::string_view reason) {
    dropRequest();
    refusal_ = kRefused + std::string(reason);
  }

  void dropRequest() {
    server_.held_ -= request_.capacity();
    std::vector<char>().swap(request_);
  }

  std::string_view argument() const {
    return std::string_view(request_.data(), request_.size()).substr(1);
  }

  void serve() try {
    if (request_.empty()) throw std::runtime_error("unknown request");
    switch (Verb(request_.front())) {
      case Verb::get: return waitForGet();
      case Verb::set: return serveSet();
      case Verb::command: return serveCommand(std::string(argument()));
    }
    throw std::runtime_error("unknown request");
  } catch (const std::exception& error) {
    answerWith(kRefused + std::string(error.what()));
  }

  void waitForGet() {
    watch_.stop();
    idle_.timeMinIs(Fenna::kNever);
    waiting_ = true;
    server_.waitingGets_.push_back(id_);
    server_.startNextGet();
  }

  /// The text goes once it is read, before the document is applied.
  void serveSet() {
    const Vaultra::StateDocument document(argument());
    dropRequest();
    server_.handler_.set(document);
    answerWith({kDone});
  }

  void serveCommand(const std::string& text) {
    using Result = AgentBase::AgentCommandCallback::Result;
    const Result result = server_.handler_.command(fd_.get(), text);
    if (result == Result::accepted) return close();
    throw std::runtime_error(
        fmt::format("{}: {}", text, result == Result::unknown ? "unknown command" : "failed"));
  }

  void answerWith(std::string answer) {
    dropRequest();
    answer_ = std::move(answer);
    idle_.timeMinIs(Vek::System::currentTime() + kIdleLimit);
    // In the next turn, so what the request has deferred to the end of this one is done by then.
    watch_.start(fd_.get(), Vek::FdWatch::kWritable);
  }

  /// The client waits as long as it would for the program, and no longer.
  [[noreturn]] void writeInChild(const Handler::Answer& answer) {
    std::string text;
    try {
      text = answer();
      text += kDone;
    } catch (const std::exception& error) {
      text = kRefused + std::string(error.what());
    }
    const int fd = fd_.get();
    const timeval patience{.tv_sec = time_t(kIdleLimit), .tv_usec = 0};
    const int flags = fcntl(fd, F_GETFL);
    const bool ready = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
                       setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience) == 0;
    _exit(ready && Vek::writeAll(fd, text) ? 0 : 1);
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
  std::vector<char> request_;  // Counted in the server's budget.
  std::string refusal_;        // Of a request that is still coming.
  bool waiting_ = false;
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
  children_.emplace();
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

void ControlServer::startNextGet() {
  // Without a pidfd the end of a child goes unseen, and the next one starts at once.
  while (!getChild_ && !waitingGets_.empty()) {
    const U64 id = waitingGets_.front();
    waitingGets_.pop_front();
    if (const auto connection = connections_.get(id)) connection->answerGet();
  }
}

void ControlServer::handleGetDone() {
  getChildWatch_.stop();
  getChild_ = Vek::Fd();
  startNextGet();
}

}  // namespace Host
