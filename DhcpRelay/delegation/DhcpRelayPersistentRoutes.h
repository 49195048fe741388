// The route database: an SQLite file with one row for each binding. docs/storage.md describes it.
//
// Nothing here throws or waits for a lock. A failure is logged once, naming its cause, until
// another one takes its place; a lock held by another process is only traced. The caller tries
// again.
#pragma once

#include <sys/types.h>

#include <memory>

#include "DhcpRelay/common/DhcpAgentTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Ip::Helper::DhcpRelay {

/// The key of a row.
struct IntfPrefixKey {
  Pelko::IntfId intfId;
  Pelko::Ip6Prefix pbAssignedAddr;
  L3::VrfName vrfName;
  VEK_FIELDS(IntfPrefixKey, intfId, pbAssignedAddr, vrfName);
};

/// A row. The file does not keep `immediateSync`.
struct PdRoute {
  IntfPrefixKey key;
  Fenna::Bytes duid;
  Source source = Source::local;
  /// Of a remote device's binding: its allotment time as it was sent, on its device's clock.
  std::optional<Fenna::Duration> sentTime;
  /// The number of the latest change when the row was written (platform/services/ChangeNumber.h);
  /// 0 for one that an earlier version wrote.
  U64 changeNumber = 0;
  PrefixBindingAttrs addrAttrs;
};

class DhcpRelayPersistentRoutes {
 public:
  enum class Result { done, busy, failed };

  explicit DhcpRelayPersistentRoutes(Fenna::String path) : path_(std::move(path)) {}

  /// Opens the file and creates the table, as far as that has not been done. The rows can be
  /// written once this has succeeded.
  Result createRoutesDatabase();
  /// Closes and removes the file.
  void deletePdRoutesDatabase();
  /// Lets the file go; the next createRoutesDatabase opens whatever file the path names then.
  void close();
  /// The path no longer names the file that is open: it was removed, or replaced.
  bool moved() const;
  /// True once after a write that followed a logged failure.
  bool recovered();

  /// Does nothing inside a transaction; SQLite may end one by itself when a statement fails.
  void beginSqliteTransaction();
  /// What cannot be committed is rolled back, so that no lock stays held.
  Result endSqliteTransaction();
  void rollBackSqliteTransaction();

  Result insertPdRoute(const PrefixBinding& binding, const Pelko::IntfId& intf,
                       std::optional<Fenna::Duration> sentTime = std::nullopt,
                       U64 changeNumber = 0);
  Result deletePdRoute(const IntfPrefixKey& key);
  /// The rows hold every change through this number (platform/services/ChangeNumber.h); written
  /// in the transaction that makes it so.
  Result storedThroughIs(U64 number);
  /// The number that the last such write recorded, 0 before the first. Null for a file that an
  /// earlier version made, and for one that cannot be read.
  std::optional<U64> storedThrough();
  /// The releases that keep remote devices' stale copies out, by their names in SyncReleases.
  Result insertRelease(const Fenna::String& name, const SyncReleaseAttrs& release);
  Result deleteRelease(const Fenna::String& name);

  /// Opens the file if need be, which creates an empty one. Malformed rows are logged and left out.
  /// False if the file has no table yet, or could not be read to the end.
  bool readAllDhcpRoutesFromDatabase(const std::function<void(const PdRoute&)>& visit);
  /// The same for the releases; a file of an earlier version has none.
  void readAllReleases(
      const std::function<void(const Fenna::String&, const SyncReleaseAttrs&)>& visit);

  /// From now on, waits this long for a lock. Only for a process that has stopped relaying.
  void lockWaitIs(Fenna::Duration wait);

 private:
  struct Close {
    void operator()(sqlite3* connection) const;
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Close>;

  int open();
  /// SQLITE_ROW when the table is there, SQLITE_DONE when it is not, or an error.
  int isTablePresentInDatabase();
  int prepareSqlite3Statement(std::string_view sql, Statement& statement);
  Result failure(std::string_view attempt, int code);
  /// The directory that holds the file.
  std::string directory() const;
  /// What keeps the file from being written, in terms that an operator can act on.
  std::string cause(int code) const;

  Fenna::String path_;
  std::unique_ptr<sqlite3, Close> connection_;
  Statement insert_;
  Statement delete_;
  Statement order_;
  Statement insertRelease_;
  Statement deleteRelease_;
  /// The file that the connection has open.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  /// The failure last logged, until a write succeeds.
  std::string fault_;
};

}  // namespace Ip::Helper::DhcpRelay
