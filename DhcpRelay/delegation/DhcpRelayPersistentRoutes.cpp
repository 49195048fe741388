/*
 * Keeps route bindings and sync releases in an SQLite file and reads them back.
 * createRoutesDatabase opens the file, adds the tables and columns it lacks and prepares the five
 * statements that the write methods reuse, so it must succeed before any of them is called. Writes
 * go through run, and a code other than SQLITE_DONE goes to failure, which sorts a held lock from
 * a logged fault. The read methods open the file themselves and use statements of their own.
 */
#include "DhcpRelay/delegation/DhcpRelayPersistentRoutes.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/runtime/Fd.h"
#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Database = DhcpRelayPersistentRoutes;

constexpr std::string_view kTable = "DHCP_ROUTES";
// The order of the columns is the order of Column, because kSelect takes them by position. The key
// has three parts, so one prefix may have a row for each VRF and interface.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS DHCP_ROUTES(VRF_NAME TEXT NOT NULL,INTF_ID TEXT NOT NULL,"
    "ASSIGNED_ADDR TEXT NOT NULL,VALID_LIFE_TIME INTEGER,IAID INTEGER,ALLOTMENT_TIME REAL,"
    "DUID BLOB,CLIENT_ADDR TEXT,SOURCE INTEGER,SENT_TIME REAL,CHANGE_NUMBER INTEGER,"
    "PRIMARY KEY ( VRF_NAME, INTF_ID, ASSIGNED_ADDR ) ) ;";
// A file of an earlier version lacks SOURCE, SENT_TIME or CHANGE_NUMBER, and its rows are the
// bindings of this device. The columns go last, where a reader that selects every column and knows
// only the first eight does not see them, and a writer that names its columns leaves them empty,
// which reads as local, and as written before any change that a journal holds. Nor has it
// DHCP_ROUTES_ORDER, which an earlier version does not read, and whose number it leaves as it was.
constexpr std::pair<std::string_view, const char*> kAdded[] = {
    {"SELECT SOURCE FROM DHCP_ROUTES LIMIT 0;",
     "ALTER TABLE DHCP_ROUTES ADD COLUMN SOURCE INTEGER;"},
    {"SELECT SENT_TIME FROM DHCP_ROUTES LIMIT 0;",
     "ALTER TABLE DHCP_ROUTES ADD COLUMN SENT_TIME REAL;"},
    {"SELECT CHANGE_NUMBER FROM DHCP_ROUTES LIMIT 0;",
     "ALTER TABLE DHCP_ROUTES ADD COLUMN CHANGE_NUMBER INTEGER;"},
    {"SELECT CHANGE_NUMBER FROM DHCP_ROUTES_ORDER LIMIT 0;",
     "CREATE TABLE IF NOT EXISTS DHCP_ROUTES_ORDER(ID INTEGER PRIMARY KEY,"
     "CHANGE_NUMBER INTEGER NOT NULL);"},
    // The releases that keep remote devices' stale copies out, which an earlier version neither
    // reads nor minds.
    {"SELECT NAME FROM DHCP_SYNC_RELEASES LIMIT 0;",
     "CREATE TABLE IF NOT EXISTS DHCP_SYNC_RELEASES(NAME TEXT NOT NULL PRIMARY KEY,"
     "INTF_ID TEXT NOT NULL,ASSIGNED_ADDR TEXT NOT NULL,DUID BLOB,IAID INTEGER,RELEASE_TIME REAL,"
     "SENT_TIME REAL,UNTIL_TIME REAL);"},
};
constexpr std::string_view kFindTable =
    "SELECT name FROM sqlite_master where type='table' AND  name = ?";
// The eleven placeholders follow the argument order in insertPdRoute. A row with the same VRF,
// interface and address is replaced whole, so a renewed binding needs no delete first.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO DHCP_ROUTES ( VRF_NAME, INTF_ID, ASSIGNED_ADDR,VALID_LIFE_TIME, IAID, "
    "ALLOTMENT_TIME, DUID, CLIENT_ADDR, SOURCE, SENT_TIME, CHANGE_NUMBER) VALUES ( ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ? );";
constexpr std::string_view kDelete =
    "DELETE FROM DHCP_ROUTES WHERE VRF_NAME = ? AND INTF_ID = ?AND ASSIGNED_ADDR = ? ;";
constexpr std::string_view kSelect = "SELECT * FROM DHCP_ROUTES;";
// One row: the number of the change through which the rows hold every one (ChangeNumber.h).
constexpr std::string_view kWriteOrder =
    "INSERT OR REPLACE INTO DHCP_ROUTES_ORDER (ID, CHANGE_NUMBER) VALUES (1, ?);";
constexpr std::string_view kReadOrder = "SELECT CHANGE_NUMBER FROM DHCP_ROUTES_ORDER WHERE ID = 1;";
constexpr std::string_view kReleasesTable = "DHCP_SYNC_RELEASES";
constexpr std::string_view kInsertRelease =
    "INSERT OR REPLACE INTO DHCP_SYNC_RELEASES ( NAME, INTF_ID, ASSIGNED_ADDR, DUID, IAID, "
    "RELEASE_TIME, SENT_TIME, UNTIL_TIME) VALUES ( ?, ?, ?, ?, ?, ?, ?, ? );";
constexpr std::string_view kDeleteRelease = "DELETE FROM DHCP_SYNC_RELEASES WHERE NAME = ? ;";
constexpr std::string_view kSelectReleases =
    "SELECT NAME, INTF_ID, ASSIGNED_ADDR, DUID, IAID, RELEASE_TIME, SENT_TIME, UNTIL_TIME FROM "
    "DHCP_SYNC_RELEASES;";

// Positions in a row of kSelect: the first eight columns, then those that kAdded appends, in its
// order. A new column goes at the end here, in kCreate and after the other ALTER TABLE entries
// alike, or the rows of some files would be read shifted.
enum Column {
  kVrf,
  kIntf,
  kPrefix,
  kValidLifetime,
  kIaid,
  kAllotmentTime,
  kDuid,
  kClientAddr,
  kSource,
  kSentTime,
  kChangeNumber
};

// SQLITE_STATIC makes SQLite keep the pointer without a copy, so the text must live until the
// bindings are cleared. In run that holds: a temporary argument lasts until the call has returned,
// and run clears the bindings before that.
void bindValue(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_STATIC);
}

// The file holds the same bits as a signed number: 4294967295 is -1.
void bindValue(sqlite3_stmt* statement, int index, U32 number) {
  sqlite3_bind_int(statement, index, S32(number));
}

void bindValue(sqlite3_stmt* statement, int index, U64 number) {
  sqlite3_bind_int64(statement, index, sqlite3_int64(number));
}

void bindValue(sqlite3_stmt* statement, int index, double number) {
  sqlite3_bind_double(statement, index, number);
}

void bindValue(sqlite3_stmt* statement, int index, const std::optional<double>& number) {
  number ? void(sqlite3_bind_double(statement, index, *number))
         : void(sqlite3_bind_null(statement, index));
}

// sqlite3_bind_blob stores SQL NULL for a null pointer, which an empty vector's data() may be; the
// literal gives a blob of length zero instead.
void bindValue(sqlite3_stmt* statement, int index, const Fenna::Bytes& bytes) {
  const void* data = bytes.empty() ? static_cast<const void*>("") : bytes.data();  // Never NULL.
  sqlite3_bind_blob(statement, index, data, int(bytes.size()), SQLITE_STATIC);
}

/// Steps the statement once with these parameters, and leaves it ready for the next use.
int run(sqlite3_stmt* statement, const auto&... parameters) {
  // SQLite numbers parameters from 1, hence the increment before use. The comma fold runs left to
  // right, so the first argument meets the first question mark.
  int index = 0;
  (bindValue(statement, ++index, parameters), ...);
  const int code = sqlite3_step(statement);
  // A statement left standing at a row would keep its read lock on the file. The code returned is
  // that of the step: SQLITE_DONE for a finished write, SQLITE_ROW for a query that found
  // something.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return code;
}

int execute(sqlite3* connection, const char* sql) {
  return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
}

// The view points into SQLite's memory and is good only until the statement is stepped, reset or
// finalized, so callers copy what they keep. NULL and an empty blob both give an empty view.
Fenna::ByteView bytesAt(sqlite3_stmt* row, Column column) {
  const auto length = std::size_t(sqlite3_column_bytes(row, column));
  return {static_cast<const U8*>(sqlite3_column_blob(row, column)), length};
}

template <class T>
std::optional<T> parseAt(sqlite3_stmt* row, Column column) {
  const Fenna::ByteView text = bytesAt(row, column);
  return T::parse(std::string(text.begin(), text.end()));
}

// Gives nullopt for a name or address that does not parse, and for an allotment time that is
// negative or not finite. A NULL time reads as 0 and passes.
std::optional<PdRoute> parseRow(sqlite3_stmt* row) {
  const auto vrf = parseAt<L3::VrfName>(row, kVrf);
  const auto intf = parseAt<Pelko::IntfId>(row, kIntf);
  const auto prefix = parseAt<Pelko::Ip6Prefix>(row, kPrefix);
  const auto client = parseAt<Pelko::Ip6Addr>(row, kClientAddr);
  const double allotmentTime = sqlite3_column_double(row, kAllotmentTime);
  if (!vrf || !intf || !prefix || !client) return std::nullopt;
  if (!std::isfinite(allotmentTime) || allotmentTime < 0) return std::nullopt;
  const Fenna::ByteView duid = bytesAt(row, kDuid);
  // A file with only the first eight columns gives a count of 8, which is not above kSource (8),
  // so the row is local and the absent column is not touched.
  const bool remote = sqlite3_column_count(row) > kSource &&
                      sqlite3_column_int(row, kSource) == int(Source::remote);
  std::optional<Fenna::Duration> sentTime;
  // Only a real number counts as a sent time: a NULL would otherwise read as 0.0 and pass for one.
  if (remote && sqlite3_column_count(row) > kSentTime &&
      sqlite3_column_type(row, kSentTime) == SQLITE_FLOAT) {
    sentTime = sqlite3_column_double(row, kSentTime);
  }
  // NULL reads as 0, and a negative number is raised to 0 before the cast to unsigned, which would
  // turn -1 into 18446744073709551615.
  const U64 changeNumber =
      sqlite3_column_count(row) > kChangeNumber
          ? U64(std::max<sqlite3_int64>(sqlite3_column_int64(row, kChangeNumber), 0))
          : 0;
  return PdRoute{.key = {*intf, *prefix, *vrf},
                 .duid = {duid.begin(), duid.end()},
                 .source = remote ? Source::remote : Source::local,
                 .sentTime = sentTime,
                 .changeNumber = changeNumber,
                 .addrAttrs = {.clientAddr = *client,
                               .iaid = U32(sqlite3_column_int(row, kIaid)),
                               .validLifeTime = U32(sqlite3_column_int(row, kValidLifetime)),
                               .allotmentTime = allotmentTime,
                               .vrfName = *vrf}};
}

std::optional<SyncReleaseAttrs> parseRelease(sqlite3_stmt* row) {
  const auto text = [row](int column) {
    const Fenna::ByteView bytes = bytesAt(row, Column(column));
    return std::string(bytes.begin(), bytes.end());
  };
  const auto intf = Pelko::IntfId::parse(text(1));
  const auto prefix = Pelko::Ip6Prefix::parse(text(2));
  const Fenna::ByteView duid = bytesAt(row, Column(3));
  SyncReleaseAttrs release{.duid = {duid.begin(), duid.end()},
                           .iaid = U32(sqlite3_column_int(row, 4)),
                           .time = sqlite3_column_double(row, 5),
                           .sent = sqlite3_column_double(row, 6),
                           .until = sqlite3_column_double(row, 7)};
  if (!intf || !prefix) return std::nullopt;
  // The three times must be finite and not negative, as in parseRow; one bad value drops the whole
  // release.
  for (const double time : {release.time, release.sent, release.until}) {
    if (!std::isfinite(time) || time < 0) return std::nullopt;
  }
  release.intfId = *intf;
  release.prefix = *prefix;
  return release;
}

}  // namespace

void Database::Close::operator()(sqlite3* connection) const {
  // sqlite3_close refuses with SQLITE_BUSY while a statement is still prepared, and the connection
  // then stays open, so its file name can still be asked for.
  if (const int code = sqlite3_close(connection); code != SQLITE_OK) {
    TRACE(3, "Failure to close DHCP routes database connection at: {}",
          sqlite3_db_filename(connection, "main"));
  }
}

void Database::Close::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// A held lock returns before fault_ is touched, so it neither logs nor makes recovered true. The
// text includes the cause, so a retry that fails alike is silent and a changed cause is logged:
// full, full, read-only gives two entries.
Database::Result Database::failure(std::string_view attempt, int code) {
  if (code == SQLITE_BUSY) return Result::busy;
  std::string fault = fmt::format("cannot {} {}: {}", attempt, path_, cause(code));
  if (fault != fault_) Vek::logError("{}", fault);
  fault_ = std::move(fault);
  return Result::failed;
}

// SQLite words a removed file as a read-only database, and keeps the errno of most failures to
// itself.
std::string Database::directory() const {
  const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The checks go from the broadest cause to the narrowest, and the first that fits wins: the
// directory, then the file, then the file system, then what SQLite itself reports.
std::string Database::cause(int code) const {
  const std::string directory = this->directory();
  struct statvfs fileSystem {};
  if (statvfs(directory.c_str(), &fileSystem) < 0) {
    return errno == ENOENT ? "its directory is gone" : sqlite3_errstr(code);
  }
  if (moved()) return "the file was removed or replaced";
  if (const char* unfit = Vek::unfitDirectory(directory.c_str())) return unfit;
  int error = (fileSystem.f_flag & ST_RDONLY) != 0 ? EROFS : 0;
  // A full disk overrides the read-only flag, and SQLite's own errno is asked for only when
  // neither applies. SQLITE_FULL thus reads "database or disk is full (No space left on device)".
  if (code == SQLITE_FULL) error = ENOSPC;
  if (error == 0 && connection_) error = sqlite3_system_errno(connection_.get());
  if (error == 0) return sqlite3_errstr(code);
  return fmt::format("{} ({})", sqlite3_errstr(code), std::strerror(error));
}

bool Database::recovered() { return !std::exchange(fault_, {}).empty(); }

int Database::open() {
  // An open connection is kept even when the path now names another file; moved tells when that is
  // so, and close lets it go.
  if (connection_) return SQLITE_OK;
  // The program checked the directory when it started; one made again since is checked here.
  if (Vek::unfitDirectory(directory().c_str())) return SQLITE_CANTOPEN;
  sqlite3* opened = nullptr;
  const int code = sqlite3_open(path_.c_str(), &opened);
  // Takes ownership before the code is looked at, because sqlite3_open usually hands out a handle
  // even when it fails, and that too must be closed.
  connection_.reset(opened);
  struct stat file {};
  if (code == SQLITE_OK && stat(path_.c_str(), &file) == 0) {
    TRACE(3, "DHCP routes database opened at: {}", path_);
    device_ = file.st_dev;
    inode_ = file.st_ino;
  } else {
    TRACE(3, "DHCP routes database opening failed with error code - {}", code);
    connection_.reset();
  }
  // A file that opened but could not be examined with stat has been let go again, so its SQLITE_OK
  // becomes SQLITE_CANTOPEN. SQLITE_OK from here means that there is a connection.
  return code == SQLITE_OK && !connection_ ? SQLITE_CANTOPEN : code;
}

bool Database::moved() const {
  struct stat file {};
  if (!connection_) return false;
  return stat(path_.c_str(), &file) < 0 || file.st_dev != device_ || file.st_ino != inode_;
}

// Statements go before the connection, which cannot close while one is left. With them gone,
// createRoutesDatabase no longer returns early and does its whole work again.
void Database::close() {
  insert_.reset();
  delete_.reset();
  order_.reset();
  insertRelease_.reset();
  deleteRelease_.reset();
  connection_.reset();
}

int Database::prepareSqlite3Statement(std::string_view sql, Statement& statement) {
  sqlite3_stmt* prepared = nullptr;
  const int code =
      sqlite3_prepare_v2(connection_.get(), sql.data(), int(sql.size()), &prepared, nullptr);
  statement.reset(prepared);
  if (code != SQLITE_OK) TRACE(3, "Command Preparation failed with errorCode -{}", code);
  return code;
}

int Database::isTablePresentInDatabase() {
  Statement statement;
  int code = open();
  if (code == SQLITE_OK) code = prepareSqlite3Statement(kFindTable, statement);
  if (code != SQLITE_OK) return code;
  switch (code = run(statement.get(), kTable)) {
    case SQLITE_ROW: TRACE(3, "TABLE present in database: {}", kTable); break;
    case SQLITE_DONE: TRACE(3, "TABLE absent in database: {}", kTable); break;
    default: TRACE(3, " Table Existence check failed  with errorCode -{}", code);
  }
  return code;
}

Database::Result Database::createRoutesDatabase() {
  // All five are tested because an attempt may stop after some of them. The next call then goes
  // through the steps again, and each allows for what is already done.
  if (insert_ && delete_ && order_ && insertRelease_ && deleteRelease_) return Result::done;
  TRACE_ENTRY();
  int code = isTablePresentInDatabase();
  if (code == SQLITE_ROW) {
    TRACE(3, "TABLE is already Present in database: {}", path_);
  } else if (code != SQLITE_DONE) {
    return failure("open", code);
  } else if (code = execute(connection_.get(), kCreate); code == SQLITE_OK) {
    TRACE(3, "TABLE Created in database :{}", path_);
  } else {
    TRACE(3, "Table creation in database Failed with error code - {}", code);
    return failure("create the table in", code);
  }
  for (const auto& [find, add] : kAdded) {
    // The probe is prepared but not run: preparing fails when the column or table is missing, and
    // that is the test. A table that kCreate has just made passes the first three probes and lacks
    // only the two further tables.
    if (Statement probe; prepareSqlite3Statement(find, probe) == SQLITE_OK) continue;
    if (code = execute(connection_.get(), add); code != SQLITE_OK) {
      return failure("add what this version keeps to", code);
    }
  }
  code = prepareSqlite3Statement(kInsert, insert_);
  if (code == SQLITE_OK) code = prepareSqlite3Statement(kDelete, delete_);
  if (code == SQLITE_OK) code = prepareSqlite3Statement(kWriteOrder, order_);
  if (code == SQLITE_OK) code = prepareSqlite3Statement(kInsertRelease, insertRelease_);
  if (code == SQLITE_OK) code = prepareSqlite3Statement(kDeleteRelease, deleteRelease_);
  return code == SQLITE_OK ? Result::done : failure("use the table in", code);
}

void Database::deletePdRoutesDatabase() {
  TRACE_ENTRY();
  close();
  if (std::remove(path_.c_str()) == 0) {
    TRACE(3, "Successfully deleted DHCP routes database file {}", path_);
    return;
  }
  if (errno != ENOENT) Vek::logError("{}", Vek::Errno("cannot remove " + path_).what());
  TRACE(3, "Error deleting DHCP routes database file {}", path_);
}

void Database::beginSqliteTransaction() {
  // Autocommit is off exactly while a transaction is open. The connection must be open by now, as
  // SQLite is given the pointer unchecked.
  if (!sqlite3_get_autocommit(connection_.get())) return;
  TRACE_ENTRY();
  execute(connection_.get(), "BEGIN TRANSACTION;");
}

Database::Result Database::endSqliteTransaction() {
  TRACE_ENTRY();
  // Autocommit is also back on when SQLite has rolled the transaction back after a failed
  // statement. Done then says only that nothing is left to commit; the failed statement's own
  // result tells of the loss.
  if (sqlite3_get_autocommit(connection_.get())) return Result::done;
  const int code = execute(connection_.get(), "END TRANSACTION;");
  if (code == SQLITE_OK) return Result::done;
  TRACE(3, "Commit failed with errorCode - {}", code);
  // A commit refused with SQLITE_BUSY leaves the transaction open. It is undone here, so the
  // caller must repeat its writes and not just the commit.
  rollBackSqliteTransaction();
  return failure("write", code);
}

void Database::rollBackSqliteTransaction() { execute(connection_.get(), "ROLLBACK;"); }

Database::Result Database::insertPdRoute(const PrefixBinding& binding, const Pelko::IntfId& intf,
                                         std::optional<Fenna::Duration> sentTime,
                                         U64 changeNumber) {
  TRACE_ENTRY();
  const PrefixBindingAttrs& attrs = binding.addrAttrs();
  const int code = run(insert_.get(), attrs.vrfName.stringValue(), intf.stringValue(),
                       binding.prefix().stringValue(), attrs.validLifeTime, attrs.iaid,
                       attrs.allotmentTime, binding.duid(), attrs.clientAddr.stringValue(),
                       U32(binding.source()), sentTime, changeNumber);
  if (code == SQLITE_DONE) {
    TRACE(3, " Insertion Successful {}", code);
    return Result::done;
  }
  TRACE(3, " Insertion Failed with errorCode - {}", code);
  return failure("write", code);
}

Database::Result Database::deletePdRoute(const IntfPrefixKey& key) {
  TRACE_ENTRY();
  // Deleting a row that is not there also ends in SQLITE_DONE, so a repeated delete succeeds.
  const int code = run(delete_.get(), key.vrfName.stringValue(), key.intfId.stringValue(),
                       key.pbAssignedAddr.stringValue());
  if (code == SQLITE_DONE) return Result::done;
  TRACE(3, " Deletion UnSuccessful with Code - {}", code);
  return failure("write", code);
}

Database::Result Database::storedThroughIs(U64 number) {
  TRACE_ENTRY();
  const int code = run(order_.get(), number);
  return code == SQLITE_DONE ? Result::done : failure("write", code);
}

std::optional<U64> Database::storedThrough() {
  Statement order;
  // Where there was no file, open makes an empty one; the table is then missing, the prepare fails
  // and the answer is null, not 0.
  if (open() != SQLITE_OK || prepareSqlite3Statement(kReadOrder, order) != SQLITE_OK) return {};
  // A file of this version that no write has made whole yet holds no change.
  switch (sqlite3_step(order.get())) {
    case SQLITE_ROW: return U64(sqlite3_column_int64(order.get(), 0));
    case SQLITE_DONE: return 0;
    default: return {};
  }
}

Database::Result Database::insertRelease(const Fenna::String& name,
                                         const SyncReleaseAttrs& release) {
  TRACE_ENTRY();
  const int code = run(insertRelease_.get(), std::string_view(name), release.intfId.stringValue(),
                       release.prefix.stringValue(), release.duid, release.iaid, release.time,
                       release.sent, release.until);
  return code == SQLITE_DONE ? Result::done : failure("write", code);
}

Database::Result Database::deleteRelease(const Fenna::String& name) {
  TRACE_ENTRY();
  const int code = run(deleteRelease_.get(), std::string_view(name));
  return code == SQLITE_DONE ? Result::done : failure("write", code);
}

void Database::readAllReleases(
    const std::function<void(const Fenna::String&, const SyncReleaseAttrs&)>& visit) {
  TRACE_ENTRY();
  Statement find;
  Statement rows;
  if (open() != SQLITE_OK || prepareSqlite3Statement(kFindTable, find) != SQLITE_OK ||
      run(find.get(), kReleasesTable) != SQLITE_ROW) {
    return;
  }
  int code = prepareSqlite3Statement(kSelectReleases, rows);
  std::size_t malformed = 0;
  // If the prepare failed, rows is empty and the loop is skipped with that error still in code, to
  // be logged below. Otherwise it ends on SQLITE_DONE or a failed step.
  while (rows && (code = sqlite3_step(rows.get())) == SQLITE_ROW) {
    const Fenna::ByteView name = bytesAt(rows.get(), Column(0));
    const auto release = parseRelease(rows.get());
    release ? visit(Fenna::String(name.begin(), name.end()), *release) : void(++malformed);
  }
  if (malformed > 0) Vek::logWarning("{}: malformed releases left out: {}", path_, malformed);
  if (code != SQLITE_DONE) Vek::logError("cannot read {}: {}", path_, cause(code));
}

// Rows are handed on as they are read, so visit may already have seen some when the result is
// false. A missing table gives false without a log entry.
bool Database::readAllDhcpRoutesFromDatabase(const std::function<void(const PdRoute&)>& visit) {
  TRACE_ENTRY();
  Statement rows;
  int code = isTablePresentInDatabase();
  if (code == SQLITE_DONE) return false;
  if (code == SQLITE_ROW) code = prepareSqlite3Statement(kSelect, rows);
  std::size_t malformed = 0;
  while (rows && (code = sqlite3_step(rows.get())) == SQLITE_ROW) {
    const auto route = parseRow(rows.get());
    route ? visit(*route) : void(++malformed);
  }
  if (malformed > 0) Vek::logWarning("{}: malformed rows left out: {}", path_, malformed);
  if (code == SQLITE_DONE) return true;
  TRACE(3, "Reading Unsuccessful with Code - {}", code);
  Vek::logError("cannot read {}: {}", path_, cause(code));
  return false;
}

void Database::lockWaitIs(Fenna::Duration wait) {
  // Seconds become milliseconds: 2.5 gives 2500. The setting belongs to the connection, so it does
  // nothing before open and is lost with close.
  if (connection_) sqlite3_busy_timeout(connection_.get(), int(wait * 1000));
}

}  // namespace Ip::Helper::DhcpRelay
