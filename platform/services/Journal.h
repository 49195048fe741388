// The restart journal: what the agent writes to the state database, kept in one file so that it
// outlives the process. docs/storage.md describes the file and its recovery.
#pragma once

#include <list>

#include "platform/runtime/Task.h"
#include "platform/services/EntityManager.h"
#include "platform/services/Settings.h"

namespace Vaultra {

/// What a replay left out. A torn last line is what a process leaves that ends amid a write; a
/// damaged one was whole, and wrong.
struct JournalDamage {
  std::string what;
  bool damaged = false;
};

/// Applies a journal to the database. A line that is torn or invalid is left out, and the lines
/// after it are applied; returns what was wrong, or nothing.
std::optional<JournalDamage> replayJournal(std::string_view text, EntityManager& em);

class Journal : public Vek::Reactor {
 public:
  /// Replays the file, if there is one, and records from then on. Throws Vek::Errno when the file
  /// cannot be read or written. Later failures are logged and retried, and relaying goes on.
  Journal(std::string path, Fenna::Ptr<EntityManager> em);

  /// Writes the changes so far; happens by itself at the end of each turn of the loop.
  void flush();

  /// How the file that was replayed came through: behind, if it could not be written to the end
  /// while the agent went on. The new file is marked behind too, and takes nothing of the start,
  /// until caughtUp(): a crash before the agent has made up for it leaves the next start as wary,
  /// and as the last one found it.
  AgentBase::JournalState state() const { return state_; }
  /// The number of the last change that the file holds (ChangeNumber.h): of one that is behind,
  /// that before it stopped.
  U64 through() const { return through_; }
  void caughtUp();

  /// The last attempt before the process ends: writes what waits, and a whole new file if this
  /// one has fallen behind. False, with what is missing logged, if that fails.
  bool flushAtExit();

 private:
  void record(std::string_view path, std::string_view change);
  void handleTask();
  /// All at once: at the start, before anything runs.
  void rewrite();
  /// A slice of the rewrite that is under way, one task turn at a time; true once it is over.
  bool rewriteSlice();
  /// Frees a slice of the file that the last rewrite replaced.
  void shrinkRetired();
  /// Marks the file, without taking space, as one that a start must not trust.
  void markBehind(int fd) const;
  /// Records through_ in the file's modification time, which takes no space either.
  void stamp(int fd) const;
  /// Stamps the file if it was written since.
  void stampWritten();

  /// A new file that takes the snapshot in slices, and meanwhile every change, in order.
  struct Rewrite;

  std::string path_;
  Fenna::Ptr<EntityManager> em_;
  std::list<Vek::ChangeStream::Listener> listeners_;
  Vek::Fd file_;     // Closed while the file is behind the database, until a rewrite succeeds.
  Vek::Fd retired_;  // The file that the last rewrite replaced, while it shrinks.
  std::string unwritten_;
  U64 fileBytes_ = 0;
  U64 snapshotBytes_ = 0;
  AgentBase::JournalState state_ = AgentBase::JournalState::whole;
  U64 through_ = 0;       // See through(); the file's modification time holds it too.
  bool holding_ = false;  // Writes nothing of the start to a file that is behind.
  bool unstamped_ = false;
  U64 missed_ = 0;  // Changes that are in no file, while the file is behind.
  std::unique_ptr<Rewrite> rewrite_;
  Moro::Task task_{*this, &Journal::handleTask};
};

}  // namespace Vaultra
