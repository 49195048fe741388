#include "host/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <optional>

namespace Host {
namespace {

// One more closes one of them, so stalled clients cannot lock an operator out.
constexpr std::size_t kMaxConnections = 64;
// What the requests of all connections may hold together; one request alone may take all of it.
// A peer's 100,000 bindings take about 25 MB.
constexpr std::size_t kBudgetBytes = 64 << 20;
// How long a client may take over each step: to send its whole request, to wait for its turn, and
// to take its whole answer, however large. A client that reads slowly holds a turn, and the child
// that writes it holds a copy of the program's memory. The largest status, 71 MB, takes a few
// seconds; a turn comes free within this time, so a request that waits for one gets it.
constexpr Fenna::Duration kTimeLimit = 60;
// Answers of each kind, `get` or command, that children write at once: the trackers' limit, so
// that each finds a child. Beside a client that reads slowly, the others are answered at once.
constexpr std::size_t kMaxAnswers = Moro::ChildProcessTrackerSm::kMaxChildren;

/// What has come of a request, in pages of its own. They grow in place, or move without being
/// copied, so that a request holds what it sent, to a page, and never twice that.
class RequestBytes {
 public:
  RequestBytes() = default;
  RequestBytes(const RequestBytes&) = delete;
  RequestBytes& operator=(const RequestBytes&) = delete;
  ~RequestBytes() { clear(); }

  std::string_view view() const { return {data_, size_}; }
  /// What its pages take.
  std::size_t held() const { return mapped_; }
  /// What they would take with `more` bytes.
  std::size_t heldWith(std::size_t more) const { return wholePages(size_ + more); }

  /// Throws Errno when the pages cannot be had.
  void append(std::string_view bytes) {
    const std::size_t needed = heldWith(bytes.size());
    if (needed > mapped_) {
      void* const grown = mapped_ != 0 ? mremap(data_, mapped_, needed, MREMAP_MAYMOVE)
                                       : mmap(nullptr, needed, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (grown == MAP_FAILED) throw Vek::Errno("cannot hold the request");
      data_ = static_cast<char*>(grown);
      mapped_ = needed;
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }

  void clear() {
    if (mapped_ != 0) munmap(data_, mapped_);
    data_ = nullptr;
    size_ = mapped_ = 0;
  }

 private:
  static std::size_t wholePages(std::size_t bytes) {
    static const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace

class ControlServer::Connection : public Vek::Reactor {
 public:
  Connection(ControlServer& server, U64 id, Vek::Fd fd)
      : server_(server), id_(id), fd_(std::move(fd)) {
    watch_.start(fd_.get());
    deadline_.timeMinIs(Vek::System::currentTime() + kTimeLimit);  // For the whole request.
  }
  ~Connection() override {
    dropRequest();
    if (stage_ == Stage::waiting) std::erase(turns().waiting, id_);
    if (stage_ == Stage::answering) {
      --turns().taken;
      kill();
    }
  }

  bool hasAsked() const { return stage_ != Stage::asking; }
  /// Neither an answer that a child writes nor a `set` that has been applied, whose client must
  /// learn that it was.
  bool mayBeClosedForRoom() const {
    return stage_ == Stage::waiting || (stage_ == Stage::replying && answer_ != std::string{kDone});
  }

  void closeForRoom() {
    closeWith(
        fmt::format("the control socket is busy: its {} connections are taken", kMaxConnections));
  }

  /// Its turn has come: a child writes the answer, and the connection follows the child.
  void answer() try {
    // Its hang-up may wait among the events of this turn.
    if (hasHungUp()) return close();
    std::erase(turns().waiting, id_);
    stage_ = Stage::replying;
    Verb(verb_) == Verb::get ? answerGet() : answerCommand();
  } catch (const std::exception& error) {
    answerWith(kRefused + std::string(error.what()));
  }

 private:
  enum class Stage {
    asking,     // The request is coming.
    waiting,    // For a turn.
    answering,  // A child writes the answer.
    replying,   // The connection sends a short answer itself.
  };

  void handleReady() {
    switch (stage_) {
      case Stage::asking: return receive();
      case Stage::waiting: return close();  // Only a hang-up is watched for.
      case Stage::replying: return send();
      case Stage::answering: return;  // The child holds the client's end.
    }
  }

  void handleDeadline() {
    switch (stage_) {
      // The turn is given on once the child has ended, when its tracker can start another.
      case Stage::answering: return kill();
      case Stage::asking:
        return closeWith(fmt::format("the request was not sent within {} s", kTimeLimit));
      case Stage::waiting:
        return answerWith(kRefused +
                          fmt::format("the control socket is busy: its {} turns for a {} have "
                                      "been taken for {} s",
                                      kMaxAnswers, Verb(verb_) == Verb::get ? "get" : "command",
                                      kTimeLimit));
      case Stage::replying: return close();
    }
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
  void hold(std::string_view bytes) try {
    if (!refusal_.empty()) return;
    if (request_.view().size() + bytes.size() > kBudgetBytes) {
      return refuse(
          fmt::format("the request is too long: the limit is {} MiB", kBudgetBytes >> 20));
    }
    const std::size_t more = request_.heldWith(bytes.size()) - request_.held();
    if (server_.held_ + more > kBudgetBytes) {
      return refuse(fmt::format("the control socket is busy: its requests hold all of its {} MiB",
                                kBudgetBytes >> 20));
    }
    request_.append(bytes);
    server_.held_ += more;
  } catch (const std::exception& error) {
    refuse(error.what());
  }

  void refuse(std::string_view reason) {
    dropRequest();
    refusal_ = kRefused + std::string(reason);
  }

  void dropRequest() {
    server_.held_ -= request_.held();
    request_.clear();
  }

  std::string_view argument() const { return request_.view().substr(1); }

  void serve() try {
    if (request_.view().empty()) throw std::runtime_error("unknown request");
    verb_ = request_.view().front();
    switch (Verb(verb_)) {
      case Verb::get:
      case Verb::command: return waitForTurn();
      case Verb::set: return serveSet();
    }
    throw std::runtime_error("unknown request");
  } catch (const std::exception& error) {
    answerWith(kRefused + std::string(error.what()));
  }

  /// Watches for the client's hang-up alone, which gives its place back at once.
  void waitForTurn() {
    watch_.start(fd_.get(), 0);
    stage_ = Stage::waiting;
    deadline_.timeMinIs(Vek::System::currentTime() + kTimeLimit);
    turns().waiting.push_back(id_);
    server_.startWaiting();
  }

  void answerGet() {
    const Handler::Answer answer = server_.handler_.get(argument());
    const pid_t pid = server_.children_->fork({fd_.get()});
    if (pid < 0) throw Vek::Errno("cannot start the process that writes the answer");
    if (pid == 0) writeInChild(answer);
    follow(pid);
  }

  /// The agent's child writes the answer; the connection learns which one from its tracker.
  void answerCommand() {
    const std::string text(argument());
    dropRequest();
    using Result = AgentBase::AgentCommandCallback::Result;
    Moro::ChildProcessTrackerSm::lastChildTaken();
    const Result result = server_.handler_.command(fd_.get(), text);
    const pid_t child = Moro::ChildProcessTrackerSm::lastChildTaken();
    if (result == Result::accepted) return follow(child);
    throw std::runtime_error(
        fmt::format("{}: {}", text, result == Result::unknown ? "unknown command" : "failed"));
  }

  /// The child holds the client's end; its answer is cut off once its time is up.
  void follow(pid_t pid) {
    dropRequest();
    watch_.stop();
    fd_ = Vek::Fd();
    child_ = Vek::Fd(pid > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1);
    // Without a pidfd, the end of a child goes unseen, and its turn is given on at once.
    if (!child_) return close();
    stage_ = Stage::answering;
    ++turns().taken;
    deadline_.timeMinIs(Vek::System::currentTime() + kTimeLimit);
    childWatch_.start(child_.get());
  }

  /// The text goes once it is read, before the document is applied.
  void serveSet() {
    const Vaultra::StateDocument document(argument());
    dropRequest();
    server_.handler_.set(document);
    answerWith({kDone});
  }

  void answerWith(std::string answer) {
    dropRequest();
    if (stage_ == Stage::waiting) std::erase(turns().waiting, id_);
    stage_ = Stage::replying;
    answer_ = std::move(answer);
    deadline_.timeMinIs(Vek::System::currentTime() + kTimeLimit);
    // In the next turn, so what the request has deferred to the end of this one is done by then.
    watch_.start(fd_.get(), Vek::FdWatch::kWritable);
  }

  /// Writes at the client's pace; the program cuts it off when the client's time is up.
  [[noreturn]] void writeInChild(const Handler::Answer& answer) {
    std::string text;
    try {
      text = answer();
      text += kDone;
    } catch (const std::exception& error) {
      text = kRefused + std::string(error.what());
    }
    const int fd = fd_.get();
    const int flags = fcntl(fd, F_GETFL);
    const bool ready = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    _exit(ready && Vek::writeAll(fd, text) ? 0 : 1);
  }

  void send() {
    const ssize_t length = ::send(fd_.get(), &answer_[sent_], answer_.size() - sent_, MSG_NOSIGNAL);
    if (length < 0) return closeUnlessBusy();
    sent_ += length;
    if (sent_ == answer_.size()) close();
  }

  /// Closes a connection that has no answer yet with one that says why, or one that is being
  /// refused with the rest of its refusal, as far as the socket takes it at once: nothing has been
  /// sent to the client, so a short answer fits.
  void closeWith(std::string_view reason) {
    if (stage_ != Stage::replying) {
      answer_ = kRefused + std::string(reason);
      sent_ = 0;
    }
    ::send(fd_.get(), &answer_[sent_], answer_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    close();
  }

  bool hasHungUp() const {
    pollfd events{.fd = fd_.get(), .events = 0, .revents = 0};
    return poll(&events, 1, 0) > 0 && (events.revents & (POLLHUP | POLLERR)) != 0;
  }

  /// Cuts the answer off. A pidfd names one process, never one that comes after it.
  void kill() const { syscall(SYS_pidfd_send_signal, child_.get(), SIGKILL, nullptr, 0); }

  /// Of the request's kind.
  Turns& turns() const {
    return Verb(verb_) == Verb::get ? server_.getTurns_ : server_.commandTurns_;
  }

  void closeUnlessBusy() {
    if (errno != EAGAIN && errno != EINTR) close();
  }
  void close() { server_.drop(id_); }

  ControlServer& server_;
  U64 id_;
  Vek::Fd fd_;
  Vek::FdWatch watch_{*this, &Connection::handleReady};
  Vek::Timer deadline_{*this, &Connection::handleDeadline};
  Stage stage_ = Stage::asking;
  char verb_ = 0;         // Of a request that has come.
  RequestBytes request_;  // Counted in the server's budget.
  std::string refusal_;   // Of a request that is still coming.
  Vek::Fd child_;         // A pidfd, readable once the child has ended.
  Vek::FdWatch childWatch_{*this, &Connection::close};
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
  if (connections_.size() >= kMaxConnections) makeRoom();
  const U64 id = nextId_++;
  connections_.emplace(id, *this, id, std::move(fd));
}

void ControlServer::makeRoom() {
  std::optional<U64> closed;
  for (const auto& [id, connection] : connections_) {
    if (!connection->hasAsked()) {
      closed = id;
      break;
    }
    if (!closed && connection->mayBeClosedForRoom()) closed = id;
  }
  if (closed) connections_.get(*closed)->closeForRoom();
}

void ControlServer::drop(U64 id) {
  connections_.erase(id);
  startWaiting();
}

void ControlServer::startWaiting() {
  // A turn that ends while one is given is given on by the loop.
  if (starting_) return;
  starting_ = true;
  startWaiting(getTurns_);
  startWaiting(commandTurns_);
  starting_ = false;
}

void ControlServer::startWaiting(Turns& turns) {
  while (turns.taken < kMaxAnswers && !turns.waiting.empty()) {
    if (const auto connection = connections_.get(turns.waiting.front())) {
      connection->answer();
    } else {
      turns.waiting.pop_front();
    }
  }
}

}  // namespace Host
