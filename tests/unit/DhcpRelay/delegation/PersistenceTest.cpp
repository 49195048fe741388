// The route database, seen through a connection of the test's own.
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DhcpRelay/delegation/PrefixDelegationPersistenceSm.h"
#include "platform/services/ChangeNumber.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Testing::parse;
using Rows = std::vector<std::string>;

// A connection of its own sees only what the machine has committed, and it can hold a lock against
// the machine. A transaction left open lasts until COMMIT or until the object is destroyed, so a
// test that needs a lock keeps a named object, while a plain query uses a temporary.
class Sql {
 public:
  explicit Sql(const std::string& path) { sqlite3_open(path.c_str(), &connection_); }
  ~Sql() { sqlite3_close(connection_); }

  /// Each row of the result, its columns joined by blanks.
  Rows operator()(const std::string& sql) const {
    // It captures nothing, so it converts to the plain function pointer that sqlite3_exec takes;
    // the result vector travels through the void pointer instead. Returning anything but 0 would
    // abort the query.
    const auto collect = [](void* rows, int count, char** values, char**) {
      std::string row;
      // SQLite passes a NULL column as a null pointer, which append must not be given. A query
      // that may meet NULL therefore wraps the column, as in coalesce(SOURCE, 'none').
      for (int i = 0; i < count; ++i) row.append(i ? " " : "").append(values[i]);
      static_cast<Rows*>(rows)->push_back(row);
      return 0;
    };
    Rows rows;
    // An ASSERT cannot stand in a function that returns a value, so a failed statement is noted
    // with its text and the rows gathered so far are returned.
    EXPECT_EQ(sqlite3_exec(connection_, sql.c_str(), collect, &rows, nullptr), SQLITE_OK) << sql;
    return rows;
  }

 private:
  sqlite3* connection_ = nullptr;
};

struct PersistenceTest : testing::Test, Testing::Rig {
  PersistenceTest() { startMachine(); }

  // Each start gets a new BindingWatch but the same config, status, peer and releases, so whatever
  // a test changes while no machine runs is what the next one finds.
  void startMachine() {
    sm.emplace(
        PrefixDelegationPersistenceSm::Inputs{.dhcpRelayShadowConfig = config,
                                              .dhcpRelayStatus = status,
                                              .mlagDhcpRelayStatus = peer,
                                              .ip6Status = entity<Ip6::Status>("ip6/status"),
                                              .localBindings = Fenna::make<BindingWatch>(status),
                                              .syncReleases = releases});
  }

  /// Ends the machine as the end of the process does: the file stays.
  void kill() {
    // Destroying the machine in an orderly way deletes the file, so a copy is set aside first and
    // moved back afterwards. The copy throws if there is no file. Changes whose interval has not
    // run out are not in the copy, and several tests use this to make file and status differ.
    std::filesystem::copy(path, path + ".kept");
    sm.reset();
    std::filesystem::rename(path + ".kept", path);
  }

  // Unlike kill() followed by startMachine(), this also empties the status and marks
  // reconciliation as pending, so the new machine must restore from the file. The clearing happens
  // while no machine runs, or the deletions would be written to the file. The interface entries
  // themselves stay.
  void reboot() {
    kill();
    for (const auto& entry : status->intfStatus()) entry.second->prefixBindingDelAll();
    releases->syncReleaseDelAll();
    status->pdReconciliationIs(PdRoutesReconciliation::pending);
    startMachine();
  }

  // The lifetime counts from the clock's present time, so a binding made at T with these values
  // expires at T + 600.
  PrefixBindingAttrs attrs(U32 iaid = 1, const L3::VrfName& vrf = "default") {
    return {.clientAddr = parse<Pelko::Ip6Addr>("fe80::1"),
            .iaid = iaid,
            .validLifeTime = 600,
            .allotmentTime = clock.utc(),
            .vrfName = vrf};
  }

  // Learning a prefix again on the same interface updates the binding that is there. The change
  // number goes up before the status is touched, so that a write caused by the change can carry
  // the new number.
  Fenna::Ptr<PrefixBinding> learn(std::string_view prefix, const PrefixBindingAttrs& value,
                                  const Pelko::IntfId& intf = "Vlan10") {
    ++AgentBase::changeNumber();  // As the journal numbers what it takes.
    auto binding = status->intfStatusIs(intf)->prefixBindingIs(parse<Pelko::Ip6Prefix>(prefix));
    binding->duidIs({0, 1, 0xff});
    binding->addrAttrsIs(value);
    return binding;
  }

  // Works on Vlan10 only, and that interface must already have a status entry.
  void forget(std::string_view prefix) {
    ++AgentBase::changeNumber();
    status->intfStatus("Vlan10")->prefixBindingDel(parse<Pelko::Ip6Prefix>(prefix));
  }

  // Opens a new connection for each call, so it reads the file that is at the path now, even after
  // a removal or a rename. The order is that of text: 10::/48 would come before 2::/48.
  Rows rows(const std::string& columns = "ASSIGNED_ADDR, VRF_NAME, IAID") const {
    return Sql(path)("SELECT " + columns + " FROM DHCP_ROUTES ORDER BY ASSIGNED_ADDR");
  }

  Rows bound() const {
    Rows prefixes;
    forEachBinding(*status,
                   [&](auto&, auto& one) { prefixes.push_back(Vek::toText(one.prefix())); });
    return prefixes;
  }

  const std::string path = persistDir.path() + "/DhcpPdRoutes.db";
  const Fenna::Ptr<ShadowConfig> config = Fenna::make<ShadowConfig>();
  const Fenna::Ptr<Status> status = Fenna::make<Status>();
  const Fenna::Ptr<MlagDhcpRelay::Status> peer = Fenna::make<MlagDhcpRelay::Status>();
  const Fenna::Ptr<SyncReleases> releases = Fenna::make<SyncReleases>();
  // Declared last, so it is destroyed first, while the entities it was given still exist.
  Vek::Owned<PrefixDelegationPersistenceSm> sm;
};

// The releases that keep remote devices' stale copies out come back after a reboot as they went.
TEST_F(PersistenceTest, TheReleasesOutliveAReboot) {
  // The times have fractions of a second and are compared exactly after the reboot, so storing
  // whole seconds would fail. The end lies 600 seconds ahead, so the release is still current when
  // it is read back.
  const SyncReleaseAttrs release{.intfId = "Vlan10",
                                 .prefix = parse<Pelko::Ip6Prefix>("1::/48"),
                                 .duid = {0, 1, 0xff},
                                 .iaid = 5,
                                 .time = clock.utc() - 0.25,
                                 .sent = clock.utc() - 3.5,
                                 .until = clock.utc() + 600};
  releases->syncReleaseIs("one")->attrsIs(release);
  releases->syncReleaseIs("two")->attrsIs(release);
  clock.advance(1);
  const auto stored = [this] {
    return Sql(path)("SELECT NAME, INTF_ID, ASSIGNED_ADDR, IAID FROM DHCP_SYNC_RELEASES");
  };
  EXPECT_THAT(stored(), ElementsAre("one Vlan10 1::/48 5", "two Vlan10 1::/48 5"));
  // Its row must leave the file as well, or the reboot below would bring back two releases.
  releases->syncReleaseDel("two");
  clock.advance(1);

  reboot();
  ASSERT_EQ(releases->syncRelease().size(), 1);
  EXPECT_EQ(releases->syncRelease("one")->attrs(), release);
  kill();  // A restart: the agent's state has them, and the file is made to match.
  releases->syncReleaseIs("three")->attrsIs(release);
  startMachine();
  clock.advance(1);
  EXPECT_THAT(stored(), ElementsAre("one Vlan10 1::/48 5", "three Vlan10 1::/48 5"));
}

TEST_F(PersistenceTest, WritesTheLatestStateOneIntervalAfterTheFirstChange) {
  // The interval runs from the first change and later ones do not extend it: changes at 0 and 9
  // seconds are all written at 10. The row for 1::/48 then holds IAID 7, the value at the time of
  // writing, and not 1.
  config->intervalIs(10);
  learn("1::/48", attrs(1));
  learn("2::/48", attrs(2));
  learn("3::/48", {});  // Not filled in.
  clock.advance(9);
  learn("1::/48", attrs(7));
  learn("4::/48", attrs(4), "Vlan20");
  EXPECT_THAT(rows(), IsEmpty());
  clock.advance(1);
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 7", "2::/48 default 2", "4::/48 default 4"));

  forget("2::/48");
  // Deleting an interface takes its bindings along, so the row of 4::/48 has to go without a
  // deletion of that prefix itself.
  status->intfStatusDel("Vlan20");
  clock.advance(10);
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 7"));
  // An orderly end removes the file, which is why kill() has to put it aside.
  sm.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PersistenceTest, ABindingThatChangesVrfLeavesNoRowBehind) {
  learn("1::/48", attrs(1, "red"));
  learn("2::/48", attrs(2, "red"));
  clock.advance(1);
  // The VRF is part of the table's primary key, so a row for blue does not replace the one for
  // red; the old row needs a deletion of its own.
  learn("1::/48", attrs(1, "blue"));
  // Deleted and learnt again within one interval: at the time of writing the prefix exists, yet
  // its row under red must still be removed.
  forget("2::/48");
  // Put into the text of a statement, this name would end the string literal and turn the rest
  // into a comment. The row must hold it letter for letter.
  learn("2::/48", attrs(2, "a'; --"));
  clock.advance(1);
  EXPECT_THAT(rows(), ElementsAre("1::/48 blue 1", "2::/48 a'; -- 2"));
}

TEST_F(PersistenceTest, SwitchingOffDeletesTheFileAndOnWritesEverything) {
  learn("1::/48", attrs());
  config->pdRoutesPersistenceEnabledIs(false);
  learn("2::/48", attrs());
  clock.advance(5);
  // The exit hook normally writes waiting changes at once; with persistence off it must not create
  // the file again.
  Moro::runHooks(Moro::HookMoment::exit);
  EXPECT_FALSE(std::filesystem::exists(path));

  // Both bindings are written without the clock moving, including 2::/48, which was learnt while
  // persistence was off.
  config->pdRoutesPersistenceEnabledIs(true);
  EXPECT_THAT(rows("ASSIGNED_ADDR"), ElementsAre("1::/48", "2::/48"));
  forget("1::/48");
  clock.advance(1);
  EXPECT_THAT(rows("ASSIGNED_ADDR"), ElementsAre("2::/48"));

  kill();
  // Changed while no machine runs, so the next one gets no notice of it and must delete the file
  // it finds on the strength of the setting alone.
  config->pdRoutesPersistenceEnabledIs(false);
  startMachine();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PersistenceTest, TheDatabaseTaskYieldsAndCommitsEachSlice) {
  // Each reading of the time is one second later than the last, so a slice of work sees its time
  // used up as soon as it looks.
  struct SlowClock : Vek::Clock {
    Fenna::Duration monotonic() const override { return ++now; }
    Fenna::Duration utc() const override { return 0; }
    mutable Fenna::Duration now = 2000;
  } slow;
  for (const char* prefix : {"1::/48", "2::/48", "3::/48"}) learn(prefix, attrs());
  Vek::System::clockIs(&slow);
  // Counted through another connection, a row shows only once it is committed. The counts 0, 1, 2,
  // 3 mean that each run after the first commits one row before it yields.
  std::vector<std::size_t> stored;
  while (Vek::activityManager().runOnce(0)) stored.push_back(rows().size());
  // The slow clock is local to this test, so the rig's clock goes back before it is destroyed.
  Vek::System::clockIs(&clock);
  EXPECT_THAT(stored, ElementsAre(0, 1, 2, 3));
}

TEST_F(PersistenceTest, ALockDelaysRowsAndLosesNone) {
  // A reader refuses the commit; a writer, the statement.
  for (const char* lock : {"BEGIN; SELECT * FROM DHCP_ROUTES", "BEGIN IMMEDIATE"}) {
    SCOPED_TRACE(lock);
    // Cleared for each lock, so that the single message expected below belongs to this round.
    log.clear();
    const Rows before = rows();
    const Sql other(path);
    // The statement leaves its transaction open, so the lock holds until the COMMIT below. After
    // BEGIN, the SELECT keeps a shared lock; BEGIN IMMEDIATE reserves writing but still lets
    // others read.
    other(lock);
    learn(fmt::format("{}::/48", before.size() + 1), attrs());
    // Thirty seconds leave room for many attempts, yet only one message may be logged.
    clock.advance(30);
    // A commit that waits for readers can hold SQLite's pending lock, which turns new readers
    // away. This read succeeds only if the machine does not keep that lock between attempts.
    EXPECT_EQ(rows(), before);  // Readers are not shut out meanwhile.
    EXPECT_THAT(log, ElementsAre(HasSubstr("is locked")));
    other("COMMIT");
    clock.advance(1);
    EXPECT_EQ(rows().size(), before.size() + 1);
  }
}

TEST_F(PersistenceTest, AFileThatIsLockedAtARestartIsFilledLater) {
  learn("1::/48", attrs());
  // The clock has not moved since the binding was learnt, so the file that is kept lacks its row.
  kill();
  const Sql other(path);
  // An exclusive lock refuses reads as well as writes, so the starting machine can neither compare
  // the file nor fill it. It has to try again later without any new change to prompt it.
  other("BEGIN EXCLUSIVE");
  startMachine();
  other("COMMIT");
  clock.advance(1);
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1"));
}

TEST_F(PersistenceTest, ACorruptFileIsReportedAndCanBeReplaced) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the reboot copies it.
  std::ofstream(path) << std::string(8192, 'x');
  reboot();
  learn("1::/48", attrs());
  clock.advance(1);
  EXPECT_THAT(log, Contains(HasSubstr("DhcpPdRoutes.db: file is not a database")));
  // Switching off deletes the unreadable file, and switching on creates a new one and writes every
  // binding at once.
  config->pdRoutesPersistenceEnabledIs(false);
  config->pdRoutesPersistenceEnabledIs(true);
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1"));
}

TEST_F(PersistenceTest, AFileThatIsRemovedOrReplacedIsGivenEveryBinding) {
  learn("1::/48", attrs());
  learn("2::/48", attrs());
  clock.advance(1);
  // A connection that is already open would go on writing to the removed file. The machine has to
  // notice that the path no longer leads to it and write all three bindings, not just the one that
  // changed.
  std::filesystem::remove(path);
  learn("3::/48", attrs());
  clock.advance(1);
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1", "2::/48 default 1", "3::/48 default 1"));

  // Gone, as the host finds when it looks at the directory: no change needs to wait.
  std::filesystem::remove(path);
  Moro::runHooks(Moro::HookMoment::persistDirChecked);
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1", "2::/48 default 1", "3::/48 default 1"));

  // An old copy put back, with a row that no binding holds any more.
  std::filesystem::copy(path, path + ".old");
  Sql(path + ".old")(
      "INSERT INTO DHCP_ROUTES (VRF_NAME, INTF_ID, ASSIGNED_ADDR, VALID_LIFE_TIME, IAID, "
      "ALLOTMENT_TIME, DUID, CLIENT_ADDR) VALUES ('default', 'Vlan10', '9::/48', 1, 1, 1, x'', "
      "'::1')");
  forget("2::/48");
  clock.advance(1);
  // The file now holds 1, 2, 3 and 9, while the bindings are 1 and 3, soon joined by 4. Adding
  // what is missing is not enough: 2 and 9 must be deleted too.
  std::filesystem::rename(path + ".old", path);
  learn("4::/48", attrs());
  clock.advance(1);
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1", "3::/48 default 1", "4::/48 default 1"));
}

TEST_F(PersistenceTest, ARebootRestoresEveryStoredValue) {
  // SQLite integers are signed and these fields fill 32 unsigned bits: 0x80000000 is stored as
  // -2147483648 and 0xffffffff as -1. Reading them must give the unsigned values back.
  PrefixBindingAttrs extreme = attrs(0x80000000);
  extreme.validLifeTime = 0xffffffff;
  extreme.allotmentTime -= 0.1234567;  // A reboot takes a later one as now.
  extreme.immediateSync = true;
  const auto learnt = learn("1::/48", extreme);
  // An empty DUID must be stored as an empty blob, X'', and not as NULL; quote() makes the
  // difference visible.
  learnt->duidIs({});
  learnt->sourceIs(Source::remote);
  learn("2::/48", attrs());
  // Writes the waiting rows at once, without the interval running out.
  Moro::runHooks(Moro::HookMoment::exit);
  EXPECT_THAT(
      rows("INTF_ID, VALID_LIFE_TIME, IAID, quote(DUID), CLIENT_ADDR, SOURCE"),
      ElementsAre("Vlan10 -1 -2147483648 X'' fe80::1 1", "Vlan10 600 1 X'0001FF' fe80::1 0"));

  reboot();
  const auto restored = findBinding(*status, "Vlan10", learnt->prefix());
  ASSERT_TRUE(restored);
  // This flag is not stored, so a restored binding has it off whatever it was before.
  extreme.immediateSync = false;
  EXPECT_EQ(restored->addrAttrs(), extreme);
  EXPECT_EQ(restored->source(), Source::remote);
  EXPECT_THAT(findBinding(*status, "Vlan10", parse<Pelko::Ip6Prefix>("2::/48"))->duid(),
              ElementsAre(0, 1, 0xff));
  EXPECT_EQ(status->pdReconciliation(), PdRoutesReconciliation::reconciled);
}

// A file of the version before has no source: its rows read as our own, and the first write adds
// the column after the others, where that version, which reads the first eight, still finds them.
TEST_F(PersistenceTest, AFileOfTheVersionBeforeReadsAsItHasAndTakesTheSource) {
  sm.reset();
  std::filesystem::remove(path);
  Sql before(path);
  before(
      "CREATE TABLE DHCP_ROUTES(VRF_NAME TEXT NOT NULL,INTF_ID TEXT NOT NULL,ASSIGNED_ADDR TEXT "
      "NOT NULL,VALID_LIFE_TIME INTEGER,IAID INTEGER,ALLOTMENT_TIME REAL,DUID BLOB,CLIENT_ADDR "
      "TEXT,PRIMARY KEY ( VRF_NAME, INTF_ID, ASSIGNED_ADDR ) )");
  before(
      fmt::format("INSERT INTO DHCP_ROUTES VALUES ('default', 'Vlan10', '1::/48', 600, 1, {}, "
                  "X'01', 'fe80::1')",
                  clock.utc()));
  // A row is restored only if its interface has a status entry.
  status->intfStatusIs("Vlan10");
  // Makes the start below count as one after a reboot, which reads bindings from the file.
  status->pdReconciliationIs(PdRoutesReconciliation::pending);
  startMachine();
  EXPECT_EQ(findBinding(*status, "Vlan10", parse<Pelko::Ip6Prefix>("1::/48"))->source(),
            Source::local);

  learn("2::/48", attrs())->sourceIs(Source::remote);
  clock.advance(1);
  // Columns count from 0, so 7 is the last of the eight old ones and the new ones must follow it.
  EXPECT_THAT(before("SELECT cid, name FROM pragma_table_info('DHCP_ROUTES') WHERE cid >= 7"),
              ElementsAre("7 CLIENT_ADDR", "8 SOURCE", "9 SENT_TIME", "10 CHANGE_NUMBER"));
  // The write for 2::/48 leaves the older row as it was, with no source; it is not filled in with
  // the local value.
  EXPECT_THAT(rows("ASSIGNED_ADDR, CLIENT_ADDR, coalesce(SOURCE, 'none')"),
              ElementsAre("1::/48 fe80::1 none", "2::/48 fe80::1 1"));
  EXPECT_THAT(before("SELECT name FROM sqlite_master WHERE name = 'DHCP_SYNC_RELEASES'"),
              ElementsAre("DHCP_SYNC_RELEASES"));
}

TEST_F(PersistenceTest, ARebootDropsRowsThatNoLongerHold) {
  // Puts Vlan10 in VRF red, which is what the row of 3::/48, stored under default, contradicts.
  intfIs("Vlan10", {"2001:db8::1/64"}, "red");
  learn("1::/48", attrs(1, "red"));  // Expires at the very moment.
  // 599 seconds here and 1 below make 600, so 1::/48 has exactly 0 seconds left and counts as
  // expired, while 2::/48 still has 599.
  clock.advance(599);
  learn("2::/48", attrs(2, "red"));
  learn("3::/48", attrs(3, "default"));
  learn("4::/48", attrs(4, "blue"), "Vlan20");  // No IPv6 status to contradict the VRF.
  learn("5::/48", attrs(5), "Vlan30");
  clock.advance(1);
  // The clock does not move again before the reboot, so the row of 5::/48 is still in the file,
  // for an interface that is gone.
  status->intfStatusDel("Vlan30");
  reboot();
  EXPECT_THAT(bound(), ElementsAre("2::/48", "4::/48"));
  EXPECT_THAT(rows("ASSIGNED_ADDR"), ElementsAre("2::/48", "4::/48"));
}

TEST_F(PersistenceTest, MalformedRowsAreReportedAndTheOthersRestored) {
  // In turn: an IPv4 prefix, a prefix with bits set beyond its length, a missing address, a VRF
  // name of 1200 characters, an infinite time, a negative time, and an address with a letter that
  // is no hex digit.
  const Rows damages = {"ASSIGNED_ADDR = '10.0.0.0/8'", "ASSIGNED_ADDR = '1::1/48'",
                        "CLIENT_ADDR = NULL",           "VRF_NAME = hex(zeroblob(600))",
                        "ALLOTMENT_TIME = 9e999",       "ALLOTMENT_TIME = -1",
                        "CLIENT_ADDR = 'fe80::g'"};
  // Runs one past the damages: 1::/48 to 8::/48 get IAIDs 0 to 7, and the last one, which no
  // damage matches, must survive.
  for (U32 i = 0; i <= damages.size(); ++i) learn(fmt::format("{}::/48", i + 1), attrs(i));
  clock.advance(1);
  for (U32 i = 0; i < damages.size(); ++i) {
    // The IAID picks the row because a damage may change the address. The braces matter: with
    // parentheses the statement would declare a variable named path.
    Sql{path}(fmt::format("UPDATE DHCP_ROUTES SET {} WHERE IAID = {}", damages[i], i));
  }
  reboot();
  EXPECT_THAT(bound(), ElementsAre("8::/48"));
  EXPECT_THAT(log, ElementsAre(HasSubstr("malformed rows left out: 7")));
}

TEST_F(PersistenceTest, ARestartBringsTheFileInLineWithTheStatus) {
  for (const char* prefix : {"1::/48", "2::/48", "3::/48", "4::/48"}) learn(prefix, attrs());
  clock.advance(1);
  kill();
  learn("2::/48", attrs(2));
  learn("3::/48", attrs(1, "red"));
  forget("4::/48");
  learn("5::/48", attrs());
  // A restart without a reboot, so the status decides. The file must follow in each way: 2
  // updated, 3 moved to another key, 4 deleted and 5 added, all before the clock moves.
  startMachine();
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1", "2::/48 default 2", "3::/48 red 1",
                                  "5::/48 default 1"));
  EXPECT_THAT(bound(), ElementsAre("1::/48", "2::/48", "3::/48", "5::/48"));
}

// The journal that the status came from fell behind while rows were still written.
TEST_F(PersistenceTest, AfterAJournalThatFellBehindTheFileHoldsOverTheStatus) {
  for (const char* prefix : {"1::/48", "2::/48", "3::/48"}) learn(prefix, attrs());
  clock.advance(1);
  kill();
  forget("1::/48");           // Stored later than the journal knew it.
  learn("2::/48", attrs(2));  // Renewed later.
  learn("4::/48", attrs());   // Released later.
  // Reverses the usual rule, so the file decides: 1 returns, 2 goes back to IAID 1, and 4, which
  // has no row, is dropped.
  AgentBase::settings().journal = AgentBase::JournalState::behind;
  startMachine();
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1", "2::/48 default 1", "3::/48 default 1"));
  EXPECT_THAT(bound(), ElementsAre("1::/48", "2::/48", "3::/48"));
  EXPECT_EQ(status->intfStatus("Vlan10")
                ->prefixBinding(parse<Pelko::Ip6Prefix>("2::/48"))
                ->addrAttrs()
                .iaid,
            1U);

  // Later starts in the process find a status that is the truth again.
  kill();
  learn("4::/48", attrs());
  // The journal setting was not touched by the test since the last start, yet 4::/48 now stays:
  // the file's precedence applies to one start only.
  startMachine();
  EXPECT_THAT(bound(), ElementsAre("1::/48", "2::/48", "3::/48", "4::/48"));
  EXPECT_EQ(rows().size(), 4U);

  // A new file cannot tell what was released.
  kill();
  std::filesystem::remove(path);
  // Here the file would win again, but it is missing. Its lack of rows must not be taken as four
  // releases, so the bindings stay and are written anew.
  AgentBase::settings().journal = AgentBase::JournalState::behind;
  startMachine();
  EXPECT_THAT(bound(), ElementsAre("1::/48", "2::/48", "3::/48", "4::/48"));
  EXPECT_EQ(rows().size(), 4U);
}

// The file stopped taking writes before the journal did, which holds what the file lacks.
TEST_F(PersistenceTest, AfterAJournalThatFellBehindLaterThanTheFileTheJournalHoldsOver) {
  learn("1::/48", attrs());
  learn("2::/48", attrs());
  clock.advance(1);
  // The table of routes has a companion that records the change number the file has reached, which
  // a later start can compare with the journal's.
  EXPECT_THAT(Sql(path)("SELECT CHANGE_NUMBER FROM DHCP_ROUTES_ORDER"),
              ElementsAre(std::to_string(AgentBase::changeNumber())));
  {
    const Sql other(path);
    other("BEGIN EXCLUSIVE");
    forget("1::/48");          // Released.
    learn("3::/48", attrs());  // Answered.
    clock.advance(1);
    // Killed while the lock still holds, so the file lacks the last two changes and its recorded
    // number stays two behind.
    kill();
    other("COMMIT");
  }
  const U64 journal = AgentBase::changeNumber();
  AgentBase::settings().journal = AgentBase::JournalState::behind;
  // With the file at N and the journal at N + 2, the status wins: 1::/48 stays released and 3::/48
  // stays.
  AgentBase::settings().journalThrough = journal;
  // A row that a slice wrote after the journal stopped, with others still waiting.
  const Sql edit(path);
  // Numbered N + 3, beyond the journal's end, so this one row counts as news that the status lacks
  // and is taken over, although the file as a whole is older.
  edit(fmt::format(
      "INSERT INTO DHCP_ROUTES (VRF_NAME, INTF_ID, ASSIGNED_ADDR, VALID_LIFE_TIME, IAID, "
      "ALLOTMENT_TIME, DUID, CLIENT_ADDR, CHANGE_NUMBER) VALUES ('default', 'Vlan10', '4::/48', "
      "600, 4, {}, x'', 'fe80::1', {})",
      clock.utc(), journal + 1));
  startMachine();
  EXPECT_THAT(bound(), ElementsAre("2::/48", "3::/48", "4::/48"));
  EXPECT_THAT(rows(), ElementsAre("2::/48 default 1", "3::/48 default 1", "4::/48 default 4"));
  EXPECT_THAT(log, Contains(HasSubstr("the journal holds over")));
}

// The journal went on past a line that was damaged: the status is newer than the file, but for
// what that line held.
TEST_F(PersistenceTest, AfterAJournalThatLostLinesTheFileFillsItsGaps) {
  for (const char* prefix : {"1::/48", "2::/48"}) learn(prefix, attrs());
  clock.advance(1);
  kill();
  forget("1::/48");           // The line that added it was damaged.
  learn("2::/48", attrs(2));  // Renewed, and not stored yet.
  learn("3::/48", attrs());   // Not stored yet.
  // The file only adds here: 1::/48 comes back because the status lacks it, but 2::/48 keeps its
  // newer IAID 2 and 3::/48 is not dropped for want of a row.
  AgentBase::settings().journal = AgentBase::JournalState::damaged;
  startMachine();
  EXPECT_THAT(rows(), ElementsAre("1::/48 default 1", "2::/48 default 2", "3::/48 default 1"));
  EXPECT_THAT(bound(), ElementsAre("1::/48", "2::/48", "3::/48"));
}

TEST_F(PersistenceTest, DumpsLocalPeerAndStoredBindings) {
  learn("1::/48", attrs(0xffffffff, "red"));
  // An interface without bindings is still listed in the dump but adds nothing to the count.
  status->intfStatusIs("Vlan20");
  PrefixBindingAttrs released = attrs();
  released.immediateSync = true;
  // Bindings of the peer are shown but not stored, so the store below reports one record.
  peer->intfStatusIs("Vlan30")
      ->prefixBindingIs(parse<Pelko::Ip6Prefix>("2::/48"))
      ->addrAttrsIs(released);
  // Long enough for the row to be stored, and it leaves 600 - 1.5 = 598.5 seconds of lifetime in
  // each section.
  clock.advance(1.5);

  const Vek::Fd file(memfd_create("dump", 0));
  sm->dumpState(Moro::DumpContext(file.get()), 0);
  // Writing the dump left the offset at its end, where reading would find nothing.
  lseek(file.get(), 0, SEEK_SET);
  EXPECT_EQ(Vek::readAll(file.get(), "dump"),
            R"(DHCPv6 prefix delegation routes persistence: enabled
-----Local Prefix Bindings-----
Interface: Vlan10
  Prefix: 1::/48
    Client Address: fe80::1
    Remaining Lifetime (seconds): 598.500000
    AllotmentTime: 1800001000.000000
    ValidLifeTime: 600
    IAID: -1
    ImmediateSync: 0
    VRF: red
Interface: Vlan20
Number of local bindings: 1

-----Mlag peer Prefix Bindings-----
Interface: Vlan30
  Prefix: 2::/48
    Client Address: fe80::1
    Remaining Lifetime (seconds): 598.500000
    AllotmentTime: 1800001000.000000
    ValidLifeTime: 600
    IAID: 1
    ImmediateSync: 1
    VRF: default
Number of bindings in mlag peer: 1

-----Prefix Bindings in Persistent Store-----
VrfName: red
  Interface: Vlan10
    Prefix: 1::/48
      Client Address: fe80::1
      Remaining Lifetime (seconds): 598.500000
      AllotmentTime: 1800001000.000000
      ValidLifeTime: 600
      IAID: -1
      ImmediateSync: 0
Path to persistent store: )" +
                path + "\nRecords stored in persistent store: 1\n\n");
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
