#include "platform/services/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/runtime/Hook.h"
#include "platform/runtime/Json.h"
#include "platform/runtime/Log.h"
#include "platform/services/ChangeNumber.h"

namespace Vaultra {
namespace {

// The file is rewritten when it is this much longer than twice its snapshot, which spreads the
// cost of a snapshot over at least as many bytes of changes.
constexpr U64 kSlackBytes = 4 << 20;
constexpr std::size_t kWriteChunkBytes = 256 << 10;
constexpr Fenna::Duration kRetryDelay = 5;
// What a turn of the loop frees of a file that has been replaced.
constexpr U64 kRetireStepBytes = 4 << 20;

void appendLine(std::string& out, std::string_view path, std::string_view change) {
  out.append(path).append(1, ' ').append(change).append(1, '\n');
}

void replayLine(std::string_view line, EntityManager& em) {
  const std::string_view path = line.substr(0, line.find(' '));
  const Vek::Place place(path);
  const PathInfo* info = findPath(path);
  if (!info || info->writer != Writer::agent) place.refuse("not a path of the agent");
  info->schema.applyChange(*em.entity(path), parseJson(line.substr(path.size()), place), place);
}

}  // namespace

std::optional<JournalDamage> replayJournal(std::string_view text, EntityManager& em) {
  std::optional<JournalDamage> found;
  std::size_t others = 0;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      found ? void(++others) : void(found = {fmt::format("line {} is torn", number)});
      break;
    }
    try {
      replayLine(text.substr(0, end), em);
    } catch (const Vek::InputError& error) {
      if (!found) found = {fmt::format("line {} is damaged ({})", number, error.what())};
      others += found->damaged;
      found->damaged = true;
    }
    text.remove_prefix(end + 1);
  }
  if (found && others > 0) found->what += fmt::format(", and {} more", others);
  return found;
}

struct Journal::Rewrite {
  Rewrite(const std::string& path, EntityManager& em)
      : next(path + ".new"),
        attempt("cannot write " + next),
        file(::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), attempt) {
    // Each from the start, so that every change that follows is in the file after it began.
    for (const PathInfo& info : statePaths()) {
      if (info.writer == Writer::agent) snapshots.emplace_back(&info, em.changes(info.path));
    }
  }

  void append(std::string_view path, std::string_view change) {
    appendLine(chunk, path, change);
    if (chunk.size() >= kWriteChunkBytes) writeChunk();
  }

  void writeChunk() {
    if (!Vek::writeAll(file.get(), chunk)) {
      const int error = errno;
      unlink(next.c_str());
      throw Vek::Errno(attempt, error);
    }
    // Started now, the writing out is not left for the rename, which would wait for all of it.
    sync_file_range(file.get(), off_t(bytes), off_t(chunk.size()), SYNC_FILE_RANGE_WRITE);
    bytes += chunk.size();
    chunk.clear();
  }

  std::string next;
  std::string attempt;
  Vek::Fd file;
  std::string chunk;
  U64 bytes = 0;
  std::list<std::pair<const PathInfo*, Vek::ChangeStream::Snapshot>> snapshots;
};

// Write access is kept from the file that has fallen behind: a mark that takes no space, on a
// file system that has none left.
constexpr mode_t kBehindMode = S_IRUSR;

Journal::Journal(std::string path, Fenna::Ptr<EntityManager> em)
    : path_(std::move(path)), em_(std::move(em)) {
  struct stat found {};
  if (stat(path_.c_str(), &found) == 0) {
    const bool marked = (found.st_mode & S_IWUSR) == 0;
    // That of a file of an earlier version is a date, which only makes the numbers larger.
    through_ = U64(std::max<time_t>(found.st_mtim.tv_sec, 0));
    AgentBase::changeNumber() = std::max(AgentBase::changeNumber(), through_);
    const auto damage = replayJournal(Vek::readFile(path_), *em_);
    if (marked) {
      state_ = AgentBase::JournalState::behind;
      holding_ = true;
    } else if (damage && damage->damaged) {
      state_ = AgentBase::JournalState::damaged;
    }
    if (damage) Vek::logWarning("{}: {}; the other lines are used", path_, damage->what);
    if (marked) {
      Vek::logWarning("{}: not written past change {}; the store that took writes the longer holds",
                      path_, through_);
    }
  }
  rewrite();
  for (const PathInfo& info : statePaths()) {
    if (info.writer != Writer::agent) continue;
    listeners_.emplace_back(em_->changes(info.path),
                            [this, &info](std::string_view change) { record(info.path, change); });
  }
}

void Journal::caughtUp() {
  // The mark goes only once the file holds what the agent did to make up for it.
  holding_ = false;
  flush();
  const bool marked = state_ == AgentBase::JournalState::behind;
  if (!marked) return;
  if (!file_ || fchmod(file_.get(), S_IRUSR | S_IWUSR) < 0) return;
  through_ = AgentBase::changeNumber();
  stamp(file_.get());
  unstamped_ = false;
  state_ = AgentBase::JournalState::whole;
}

void Journal::markBehind(int fd) const {
  if (fchmod(fd, kBehindMode) < 0) Vek::logError("{}", Vek::Errno("cannot mark " + path_).what());
  stamp(fd);
}

// A write sets the time to now, and a crash before the stamp leaves that date in place of the
// number: once a turn is enough.
void Journal::stampWritten() {
  if (!unstamped_ || !file_) return;
  stamp(file_.get());
  unstamped_ = false;
}

void Journal::stamp(int fd) const {
  const timespec times[] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                            {.tv_sec = time_t(through_), .tv_nsec = 0}};
  if (futimens(fd, times) < 0) Vek::logError("{}", Vek::Errno("cannot mark " + path_).what());
}

bool Journal::flushAtExit() {
  flush();
  stampWritten();
  if (file_) return true;
  try {
    rewrite();
    return true;
  } catch (const Vek::Errno& error) {
    Vek::logError("{}", error.what());
    Vek::logError("{}: changes not stored: {}", path_, missed_);
    return false;
  }
}

void Journal::record(std::string_view path, std::string_view change) {
  ++AgentBase::changeNumber();
  if (rewrite_) {
    try {
      rewrite_->append(path, change);
    } catch (const Vek::Errno& error) {
      Vek::logError("{}", error.what());
      rewrite_ = nullptr;
      snapshotBytes_ = fileBytes_;
      if (!file_) task_.scheduleTaskDelay(kRetryDelay);
    }
  }
  if (!file_) return void(++missed_);
  if (!task_.scheduled()) task_.scheduleTask();
  appendLine(unwritten_, path, change);
  if (unwritten_.size() >= kWriteChunkBytes) flush();
}

void Journal::flush() {
  if (unwritten_.empty() || holding_) return;
  const bool written = Vek::writeAll(file_.get(), unwritten_);
  if (!written) {
    Vek::logError("{}", Vek::Errno("cannot write " + path_).what());
    // Each line is a change, and a start takes those that are whole; of a file that a start found
    // behind, the number stays where that file stopped.
    struct stat file {};
    std::size_t taken = 0;
    if (fstat(file_.get(), &file) == 0 && U64(file.st_size) > fileBytes_) {
      taken = std::min<std::size_t>(U64(file.st_size) - fileBytes_, unwritten_.size());
    }
    missed_ = std::count(unwritten_.begin() + std::ptrdiff_t(taken), unwritten_.end(), '\n');
    if (state_ != AgentBase::JournalState::behind) through_ = AgentBase::changeNumber() - missed_;
    markBehind(file_.get());
    file_ = {};
    task_.scheduleTask();
  } else {
    through_ = AgentBase::changeNumber();
    unstamped_ = true;
  }
  fileBytes_ += unwritten_.size();
  unwritten_.clear();
  // What only this file held until now must be stored elsewhere before the next start.
  if (!written) Moro::runHooks(Moro::HookMoment::journalBehind);
}

void Journal::handleTask() {
  flush();
  stampWritten();
  shrinkRetired();
  if (!rewrite_ && file_ && fileBytes_ < 2 * snapshotBytes_ + kSlackBytes) return;
  try {
    if (!rewrite_) rewrite_ = std::make_unique<Rewrite>(path_, *em_);
    if (!rewriteSlice()) task_.scheduleTask();
  } catch (const Vek::Errno& error) {
    Vek::logError("{}", error.what());
    rewrite_ = nullptr;
    snapshotBytes_ = fileBytes_;  // A file that is still being appended to may grow some more.
    if (!file_) task_.scheduleTaskDelay(kRetryDelay);
  }
}

// The kernel frees a large file's pages when its last descriptor closes, in one go.
void Journal::shrinkRetired() {
  if (!retired_) return;
  struct stat file {};
  if (fstat(retired_.get(), &file) < 0 || file.st_size <= off_t{kRetireStepBytes} ||
      ftruncate(retired_.get(), file.st_size - off_t{kRetireStepBytes}) < 0) {
    retired_ = {};
    return;
  }
  task_.scheduleTask();
}

bool Journal::rewriteSlice() {
  Rewrite& doing = *rewrite_;
  while (!doing.snapshots.empty()) {
    auto& [info, snapshot] = doing.snapshots.front();
    const auto sink = [&](std::string_view change) { doing.append(info->path, change); };
    if (snapshot.next(sink, [this] { return task_.taskShouldYield(); })) return false;
    doing.snapshots.pop_front();
  }
  doing.writeChunk();
  // A file that is behind keeps the number where it stopped, and any other holds every change.
  const U64 through = std::exchange(through_, holding_ ? through_ : AgentBase::changeNumber());
  stamp(doing.file.get());
  if (rename(doing.next.c_str(), path_.c_str()) < 0) {
    through_ = through;
    throw Vek::Errno("cannot replace " + path_);
  }
  // What the old file has not taken yet is in the new one.
  unwritten_.clear();
  retired_ = std::exchange(file_, std::move(doing.file));
  fileBytes_ = snapshotBytes_ = doing.bytes;
  missed_ = 0;
  rewrite_ = nullptr;
  return true;
}

// No fsync: the journal has to survive the process, not the machine.
void Journal::rewrite() {
  rewrite_ = std::make_unique<Rewrite>(path_, *em_);
  // Replaced, the file would lose the mark before the agent has made up for what it missed.
  if (holding_) markBehind(rewrite_->file.get());
  while (!rewriteSlice()) {
  }
}

}  // namespace Vaultra
