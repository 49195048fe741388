// The restart journal: what the agent writes to the state database, kept in one file so that it
// outlives the process. docs/storage.md describes the file and its recovery.
#pragma once

#include <list>

#include "platform/runtime/Task.h"
#include "platform/services/EntityManager.h"

namespace Vaultra {

/// Applies a journal to the database. Reading stops at the first line that is torn or invalid;
/// returns what was wrong with it, or nothing.
std::optional<std::string> replayJournal(std::string_view text, EntityManager& em);

class Journal : public Vek::Reactor {
 public:
  /// Replays the file, if there is one, and records from then on. Throws Vek::Errno when the file
  /// cannot be read or written. Later failures are logged and retried, and relaying goes on.
  Journal(std::string path, Fenna::Ptr<EntityManager> em);

  /// Writes the changes so far; happens by itself at the end of each turn of the loop.
  void flush();

 private:
  void record(std::string_view path, std::string_view change);
  void handleTask();
  /// All at once: at the start, before anything runs.
  void rewrite();
  /// A slice of the rewrite that is under way, one task turn at a time; true once it is over.
  bool rewriteSlice();
  /// Frees a slice of the file that the last rewrite replaced.
  void shrinkRetired();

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
  std::unique_ptr<Rewrite> rewrite_;
  Moro::Task task_{*this, &Journal::handleTask};
};

}  // namespace Vaultra
