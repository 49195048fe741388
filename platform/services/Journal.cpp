#include "platform/services/Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/runtime/Json.h"
#include "platform/runtime/Log.h"

namespace Vaultra {
namespace {

// The file is rewritten when it is this much longer than twice its snapshot, which spreads the
// cost of a snapshot over at least as many bytes of changes.
constexpr U64 kSlackBytes = 4 << 20;
constexpr std::size_t kWriteChunkBytes = 256 << 10;
constexpr Fenna::Duration kRetryDelay = 5;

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

std::optional<std::string> replayJournal(std::string_view text, EntityManager& em) {
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return fmt::format("line {} is torn", number);
    try {
      replayLine(text.substr(0, end), em);
    } catch (const Vek::InputError& error) {
      return fmt::format("line {} is damaged ({})", number, error.what());
    }
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Journal::Journal(std::string path, Fenna::Ptr<EntityManager> em)
    : path_(std::move(path)), em_(std::move(em)) {
  if (access(path_.c_str(), F_OK) == 0) {
    if (const auto damage = replayJournal(Vek::readFile(path_), *em_)) {
      Vek::logWarning("{}: {}; the journal is used up to there", path_, *damage);
    }
  }
  rewrite();
  for (const PathInfo& info : statePaths()) {
    if (info.writer != Writer::agent) continue;
    listeners_.emplace_back(em_->changes(info.path),
                            [this, &info](std::string_view change) { record(info.path, change); });
  }
}

void Journal::record(std::string_view path, std::string_view change) {
  if (!file_) return;
  if (!task_.scheduled()) task_.scheduleTask();
  appendLine(unwritten_, path, change);
  if (unwritten_.size() >= kWriteChunkBytes) flush();
}

void Journal::flush() {
  if (unwritten_.empty()) return;
  if (!Vek::writeAll(file_.get(), unwritten_)) {
    Vek::logError("{}", Vek::Errno("cannot write " + path_).what());
    file_ = {};
    task_.scheduleTask();
  }
  fileBytes_ += unwritten_.size();
  unwritten_.clear();
}

void Journal::handleTask() {
  flush();
  if (file_ && fileBytes_ < 2 * snapshotBytes_ + kSlackBytes) return;
  try {
    rewrite();
  } catch (const Vek::Errno& error) {
    Vek::logError("{}", error.what());
    snapshotBytes_ = fileBytes_;  // A file that is still being appended to may grow some more.
    if (!file_) task_.scheduleTaskDelay(kRetryDelay);
  }
}

// No fsync: the journal has to survive the process, not the machine.
void Journal::rewrite() {
  const std::string next = path_ + ".new";
  const std::string attempt = "cannot write " + next;
  Vek::Fd file(::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), attempt);
  std::string chunk;
  U64 bytes = 0;
  const auto writeChunk = [&] {
    if (!Vek::writeAll(file.get(), chunk)) {
      const int error = errno;
      unlink(next.c_str());
      throw Vek::Errno(attempt, error);
    }
    bytes += chunk.size();
    chunk.clear();
  };
  for (const PathInfo& info : statePaths()) {
    if (info.writer != Writer::agent) continue;
    em_->changes(info.path).snapshot([&](std::string_view change) {
      appendLine(chunk, info.path, change);
      if (chunk.size() >= kWriteChunkBytes) writeChunk();
    });
  }
  writeChunk();
  if (rename(next.c_str(), path_.c_str()) < 0) throw Vek::Errno("cannot replace " + path_);
  file_ = std::move(file);
  fileBytes_ = snapshotBytes_ = bytes;
}

}  // namespace Vaultra
