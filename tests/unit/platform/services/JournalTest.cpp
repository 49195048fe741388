/*
 * Checks that a journal file, replayed into a fresh entity manager, restores the status that the
 * running one holds, also after failed writes, damaged lines and crashes. The tests change the
 * status, advance the fake clock so that the journal writes, and then read the file as a restart
 * would. Failing writes are provoked by lowering the process's limit on file size, which has to be
 * raised again before the journal can recover.
 */
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/services/ChangeNumber.h"
#include "platform/services/Journal.h"
#include "tests/unit/support/Rig.h"

namespace Vaultra {
namespace {

using namespace Ip::Helper::DhcpRelay;

constexpr const char* kStatus = "ip/helper/dhcprelay/status";

struct JournalTest : testing::Test, Testing::Rig {
  /// The status that a restart would find now.
  std::string recovered() {
    const auto fresh = Fenna::make<EntityManager>();
    // No value means that the replay met no damage.
    EXPECT_EQ(replayJournal(Vek::readFile(file), *fresh), std::nullopt);
    return entityToJson(*fresh, kStatus);
  }

  const std::string file = persistDir.path() + "/journal";
  const Fenna::Ptr<Status> status = entity<Status>(kStatus);
  const Fenna::Ptr<Journal> journal = Fenna::make<Journal>(file, em);
};

TEST_F(JournalTest, EveryKindOfChangeIsReplayedExactly) {
  const auto prefix = Testing::parse<Pelko::Ip6Prefix>("2001:db8::/56");
  const auto binding = status->intfStatusIs("Vlan10")->prefixBindingIs(prefix);
  const VrfIpPair server{"red", Testing::ip("1.1.1.1")};
  // The order matters: a server is added before it is removed, and its parent goes last. Near the
  // end a new Vlan10 replaces the one that holds the binding, so the final change is made to an
  // entity outside the tree.
  const std::function<void()> changes[] = {
      [&] {
        binding->duidIs({0, 1, 0xff});
      },
      [&] { binding->addrAttrsIs({.iaid = 0xffffffff, .allotmentTime = 1800000000.1234567}); },
      [&] { status->vssSubOptUnsupportedServersIs()->serverIpIs(server); },
      [&] { status->vssSubOptUnsupportedServers()->serverIpDel(server); },
      [&] { status->vssSubOptUnsupportedServersDel(); },
      [&] { status->reqFloodDisableVlanIs(Bridging::VlanId(10)); },
      [&] { status->counterStatusIs()->counterIntfStatusIs("")->repliesDroppedIs(UINT64_MAX); },
      [&] { status->remoteDeviceStatusIs(server.ip)->connReasonIs("a\n\"b\""); },
      [&] { status->remoteDeviceStatus(server.ip)->connReasonIs(std::nullopt); },
      [&] { status->intfStatusAttr.memberIs("Vlan10", Fenna::make<IntfStatus>("Vlan10")); },
      [&] { binding->duidIs({2}); },  // It has left the tree, and must not bring its entry back.
  };
  for (const auto& change : changes) {
    change();
    // Takes no time but lets pending work run, so the file is compared after each single change.
    clock.advance(0);
    EXPECT_EQ(recovered(), entityToJson(*em, kStatus));
  }
}

TEST_F(JournalTest, TheFileStaysBounded) {
  const auto intf = status->intfStatusIs(std::string(10000, 'x'));
  for (int i = 0; i < 1001; ++i) {
    // The value alternates, so each round is a change. Appending 1001 lines that each name the
    // 10,000-character interface would take about 10 MB, twice the bound below: the file has to be
    // rewritten along the way.
    intf->usingGlobalModeServersV4Is(i % 2 == 0);
    clock.advance(0);
  }
  EXPECT_LT(std::filesystem::file_size(file), 5'000'000U);
  EXPECT_EQ(recovered(), entityToJson(*em, kStatus));
}

TEST_F(JournalTest, AFailedWriteIsReportedAndMadeUpFor) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  // Only the soft limit is lowered; with the hard limit kept, the process may raise it again
  // afterwards.
  const rlimit full{10, before.rlim_max};
  // By default this signal ends the process when a write passes the limit. Ignored, the write
  // fails with an error that the journal can handle.
  std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &full);
  status->runControlIs(true);
  clock.advance(1);
  status->tunnelReplyIs(true);
  setrlimit(RLIMIT_FSIZE, &before);

  EXPECT_THAT(log, testing::Contains(testing::HasSubstr("cannot write")));
  clock.advance(5);
  EXPECT_EQ(recovered(), entityToJson(*em, kStatus));
}

TEST_F(JournalTest, ADamagedLineCostsItselfAlone) {
  const auto damage =
      replayJournal(fmt::format("{0} {{\"runControl\":true}}\n"
                                "{0} {{\"tunnelReqDisable\":true,\"tunnelReply\":7}}\n"
                                "{0} {{\"tunnelReply\":true}}\n"
                                "{0} {{\"runControl\":false",
                                kStatus),
                    *em);
  ASSERT_TRUE(damage);
  EXPECT_THAT(damage->what, testing::AllOf(testing::StartsWith("line 2 is damaged"),
                                           testing::EndsWith(", and 1 more")));
  EXPECT_TRUE(damage->damaged);
  EXPECT_TRUE(status->runControl());
  // The value itself was valid, but it shares a line with a bad one, and a line is applied whole
  // or not at all.
  EXPECT_FALSE(status->tunnelReqDisable());
  EXPECT_TRUE(status->tunnelReply());
}

TEST_F(JournalTest, AFileThatFellBehindStaysMarkedUntilTheAgentCaughtUp) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, SIG_IGN);
  // The limit is the file's present size, so not one more byte can be appended.
  const rlimit full{std::filesystem::file_size(file), before.rlim_max};
  setrlimit(RLIMIT_FSIZE, &full);
  status->intfStatusIs(std::string(4096, 'x'));  // Too large for a new file as well.
  clock.advance(0);
  setrlimit(RLIMIT_FSIZE, &before);

  // Whole, but short of the change: only the mark tells.
  using AgentBase::JournalState;
  const auto restarted = Fenna::make<EntityManager>();
  EXPECT_EQ(Fenna::make<Journal>(file, restarted)->state(), JournalState::behind);
  // A crash before catching up.
  EXPECT_EQ(Fenna::make<Journal>(file, restarted)->state(), JournalState::behind);
  const auto caughtUp = Fenna::make<Journal>(file, restarted);
  // Only this call clears the mark; the two starts before it left the file marked as behind.
  caughtUp->caughtUp();
  EXPECT_EQ(Fenna::make<Journal>(file, restarted)->state(), JournalState::whole);

  // A process that ends amid a write tears the last line; it lost what no one else has yet.
  std::ofstream(file, std::ios::app) << kStatus << " {\"runCont";
  EXPECT_EQ(Fenna::make<Journal>(file, restarted)->state(), JournalState::whole);
  // Completes the torn line with rubbish and adds a good one after it. Damage that is no longer at
  // the end does not pass for an interrupted write.
  std::ofstream(file, std::ios::app) << "x\n" << kStatus << " {}\n";
  EXPECT_EQ(Fenna::make<Journal>(file, restarted)->state(), JournalState::damaged);
}

// Each change has a number; a file that fell behind keeps that of its last whole line, through a
// start that crashed before the agent had caught up, which wrote nothing to it.
TEST_F(JournalTest, AFileThatFellBehindKeepsTheNumberOfItsLastWholeChange) {
  using AgentBase::JournalState;
  const auto grows = [&](const std::function<void()>& change) {
    const auto before = std::filesystem::file_size(file);
    change();
    clock.advance(0);
    return std::filesystem::file_size(file) - before;
  };
  // Measures a line of the kind that has to fit below. The change after it sets the value back, so
  // that setting it again is a change.
  const auto line = grows([&] { status->tunnelReplyIs(true); });
  grows([&] { status->tunnelReplyIs(false); });
  EXPECT_EQ(journal->through(), AgentBase::changeNumber());

  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, SIG_IGN);
  // Leaves room for one more such line and 3 bytes, so the first change below fits and the second
  // is torn after its third byte.
  const rlimit full{std::filesystem::file_size(file) + line + 3, before.rlim_max};
  setrlimit(RLIMIT_FSIZE, &full);
  status->tunnelReplyIs(true);  // Whole.
  // Read before the next two changes take higher numbers.
  const U64 whole = AgentBase::changeNumber();
  status->runControlIs(true);                    // Torn.
  status->intfStatusIs(std::string(4096, 'x'));  // Too large for a new file as well.
  clock.advance(0);
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(journal->through(), whole);

  // The first start never reports that it caught up, so the second must find the same mark and the
  // same number.
  for (const bool crashed : {true, false}) {
    const auto restarted = Fenna::make<EntityManager>();
    const auto again = Fenna::make<Journal>(file, restarted);
    EXPECT_EQ(again->state(), JournalState::behind);
    EXPECT_EQ(again->through(), whole);
    // New changes must not reuse numbers that the file already holds.
    EXPECT_GE(AgentBase::changeNumber(), whole);
    const auto replayed = restarted->getEntity<Status>(kStatus);
    EXPECT_TRUE(replayed->tunnelReply());
    EXPECT_FALSE(replayed->runControl());
    replayed->runControlIs(true);  // What the start makes up for.
    again->flush();
    if (crashed) continue;
    again->caughtUp();
    // Having caught up, the journal vouches for the latest change again, not just for the last
    // whole line.
    EXPECT_EQ(again->through(), AgentBase::changeNumber());
  }
  const auto restarted = Fenna::make<EntityManager>();
  EXPECT_EQ(Fenna::make<Journal>(file, restarted)->state(), JournalState::whole);
  EXPECT_TRUE(restarted->getEntity<Status>(kStatus)->runControl());
}

}  // namespace
}  // namespace Vaultra
