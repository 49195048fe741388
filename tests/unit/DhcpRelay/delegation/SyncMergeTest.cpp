// The merge rules, with the test as the remote device. The network tests have the connections.
#include <gtest/gtest.h>

#include <fstream>

#include "DhcpRelay/delegation/SyncedPDStateSm.h"
#include "platform/services/Toggles.h"
#include "tests/unit/support/FakeClock.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

const auto kPrefix = Testing::parse<Pelko::Ip6Prefix>("2001:db8::/48");
const auto kOther = Testing::parse<Pelko::Ip6Prefix>("2001:db8:1::/48");
const auto kDevice = Testing::ip("192.0.2.7");

PrefixBindingAttrs at(double time, const L3::VrfName& vrf = "default") {
  return {.validLifeTime = 600, .allotmentTime = time, .vrfName = vrf};
}

PrefixBindingAttrs released(PrefixBindingAttrs attrs) {
  attrs.immediateSync = true;
  return attrs;
}

// Allotment times are on the clock's UTC, which reads 1000 at the start. A copy enters the relay's
// status on this clock: as long before now as it was allotted before the sender's now, which is
// known from the newest allotment time that the sender has allotted since the test's device
// connected, and is never taken to be more than the allowance away. The test's device has sent its
// snapshot; what it writes, it has just written.
struct SyncMergeTest : testing::Test {
  SyncMergeTest() {
    clock.utcOffset = 0;
    status->localSyncStatusIs();
    status->remoteDeviceStatusIs(kDevice);
    basisIs(own, "default");
    basisIs(remote, "default");
    group->containerIs(kDevice, remote);
    group->currentIs(kDevice);
    records.emplace();
    start();
  }

  void start(std::size_t maxBindingsPerDevice = SyncedPDStateSm::kMaxBindingsPerDevice) {
    sm.emplace(SyncedPDStateSm::Inputs{.pbSyncContainerGroup = group,
                                       .pbSyncStatus = own,
                                       .dhcpRelayStatus = status,
                                       .localBindings = Fenna::make<BindingWatch>(status),
                                       .records = records.ptr(),
                                       .maxBindingsPerDevice = maxBindingsPerDevice});
  }

  /// The merge again, knowing nothing of the device: another one at the same address.
  void forgetTheDevice() {
    sm.reset();
    records.emplace();
    start();
  }
  /// The device connects again, and its snapshot comes: what it holds, as it has it now.
  void reconnect() {
    group->currentDel(kDevice);
    group->containerDel(kDevice);
    group->containerIs(kDevice, remote);
    group->currentIs(kDevice);
  }

  static void basisIs(const auto& root, const L3::VrfName& vrf) {
    root->syncIntfVrfBasisDel("Vlan10");
    root->syncIntfVrfBasisIs("Vlan10")->vrfNameIs(vrf);
  }
  /// The DUID first, as the relay writes it. A device publishes its copies of others' bindings as
  /// `Source::remote`.
  static void write(const auto& root, const PrefixBindingAttrs& attrs, Fenna::Bytes duid = {1},
                    Source source = Source::local) {
    const auto binding = root->intfStatusIs("Vlan10")->prefixBindingIs(kPrefix);
    binding->duidIs(std::move(duid));
    binding->sourceIs(source);
    binding->addrAttrsIs(attrs);
  }
  static void remove(const auto& root) { root->intfStatusIs("Vlan10")->prefixBindingDel(kPrefix); }
  /// A binding of the device's own, of another client, that shows how its clock reads now.
  void deviceClockIs(double reading) {
    const auto binding = remote->intfStatusIs("Vlan10")->prefixBindingIs(kOther);
    binding->duidIs({9});
    binding->addrAttrsIs(at(reading));
  }

  /// The allotment time and source of the published binding, and then of the relay's.
  std::string state() const {
    const auto text = [](const Fenna::Ptr<const PrefixBinding>& binding) -> std::string {
      if (!binding) return "none";
      return fmt::format("{} {}", binding->addrAttrs().allotmentTime, binding->source());
    };
    return text(findBinding(*own, "Vlan10", kPrefix)) + ", " +
           text(findBinding(*status, "Vlan10", kPrefix));
  }
  U32 syncOut() const { return status->localSyncStatus()->syncOut(); }
  U32 refused() const { return status->remoteDeviceStatus(kDevice)->bindingsRefused(); }

  Testing::FakeClock clock;
  const Fenna::Ptr<Status> status = Fenna::make<Status>();
  const Fenna::Ptr<PrefixDelegationSyncStatus> own = Fenna::make<PrefixDelegationSyncStatus>();
  const Fenna::Ptr<PrefixDelegationSyncStatus> remote = Fenna::make<PrefixDelegationSyncStatus>();
  const Fenna::Ptr<PDSyncContainerGroup> group = Fenna::make<PDSyncContainerGroup>();
  Vek::Owned<SyncRecords> records;
  Vek::Owned<SyncedPDStateSm> sm;
};

TEST_F(SyncMergeTest, PublishesLocalChangesUnlessTheyAreOlder) {
  write(status, at(20));
  write(status, at(10));
  EXPECT_EQ(state(), "20 local, 10 local");
  write(status, at(20, "red"));  // An equal time does not hold a change back.
  remove(status);                // Outside the basis.
  EXPECT_EQ(state(), "20 local, none");
  EXPECT_EQ(syncOut(), 2U);

  write(status, at(30));
  status->intfStatusDel("Vlan10");
  EXPECT_EQ(state(), "none, none");
  EXPECT_EQ(syncOut(), 4U);
}

TEST_F(SyncMergeTest, TheLaterBindingWinsAndAnEchoChangesNothing) {
  deviceClockIs(1000);
  write(status, at(20), {});
  write(status, at(21));
  write(status, at(22));
  for (const auto& attrs : {at(10), at(22), released(at(99))}) {
    write(remote, attrs);
    EXPECT_EQ(state(), "22 local, 22 local") << Vek::toText(attrs);
  }
  write(remote, at(30), {2});
  EXPECT_EQ(state(), "30 remote, 30 remote");
  EXPECT_EQ(findBinding(*status, "Vlan10", kPrefix)->duid(), Fenna::Bytes{2});
  EXPECT_EQ(syncOut(), 3U);
}

TEST_F(SyncMergeTest, ARemoteBindingWaitsForItsDuidAndItsVrf) {
  write(remote, at(10, "red"), {});
  EXPECT_EQ(state(), "none, none");
  write(remote, at(10, "red"));
  EXPECT_EQ(state(), "10 remote, none");
  basisIs(own, "blue");
  EXPECT_EQ(state(), "10 remote, none");
  basisIs(own, "red");
  EXPECT_EQ(state(), "10 remote, 310 remote");
}

TEST_F(SyncMergeTest, OnlyARemoteReleaseInTheRemoteBasisDeletes) {
  deviceClockIs(1000);
  write(status, at(50));
  for (const auto& last : {at(10), released(at(10, "red"))}) {
    write(remote, last);
    remove(remote);
    EXPECT_EQ(state(), "50 local, 50 local") << Vek::toText(last);
  }
  write(remote, released(at(10)));
  group->containerDel(kDevice);
  EXPECT_EQ(state(), "50 local, 50 local");

  group->containerIs(kDevice, remote);
  remove(remote);
  EXPECT_EQ(state(), "none, none");
  EXPECT_EQ(syncOut(), 1U);
}

// A device that has not yet heard of a release may still send what it released.
TEST_F(SyncMergeTest, AReleaseKeepsOlderCopiesOutForAsLongAsItsBindingWouldHaveLasted) {
  write(status, at(900));
  write(status, released(at(1000)));
  remove(status);
  write(remote, at(900));
  EXPECT_EQ(state(), "none, none");

  clock.advance(5);
  write(remote, at(1010));  // The device's clock is 5 s ahead.
  EXPECT_EQ(state(), "1010 remote, 1005 remote");
  write(remote, released(at(1020)));
  remove(remote);
  const auto sendAgain = [&] {
    remove(remote);
    write(remote, at(1010));
    return state();
  };
  EXPECT_EQ(sendAgain(), "none, none");
  clock.advance(599);
  EXPECT_EQ(sendAgain(), "none, none");
  clock.advance(1);  // 1005 here and the valid lifetime of 600: the released binding is gone now.
  EXPECT_EQ(sendAgain(), "1010 remote, 995 remote");
}

TEST_F(SyncMergeTest, ARemoteReleaseEndsOnlyTheBindingThatItNames) {
  PrefixBindingAttrs ours = at(1000);
  ours.iaid = 5;
  const auto releasing = [](PrefixBindingAttrs attrs, double time, U32 iaid) {
    attrs.allotmentTime = time;
    attrs.iaid = iaid;
    return released(attrs);
  };
  const struct {
    const char* what;
    PrefixBindingAttrs release;
    Fenna::Bytes duid;
    const char* after;
  } kCases[] = {
      {"another client", releasing(ours, 1000, 5), {2}, "1000 local, 1000 local"},
      {"another IA", releasing(ours, 1000, 6), {1}, "1000 local, 1000 local"},
      {"a copy allotted an hour before",
       releasing(ours, 1000 - 3600, 5),
       {1},
       "1000 local, 1000 local"},
      {"ours", releasing(ours, 1000, 5), {1}, "none, none"},
  };
  for (const auto& each : kCases) {
    write(status, ours);
    write(remote, each.release, each.duid);
    remove(remote);
    EXPECT_EQ(state(), each.after) << each.what;
  }
}

TEST_F(SyncMergeTest, ACopyLastsWhatItHasLeftAsItsSenderSeesIt) {
  for (const double sent : {1200.0, 800.0}) {  // Fresh, from a clock 200 s ahead, then behind.
    remove(remote);
    remove(status);
    forgetTheDevice();
    write(remote, at(sent));
    EXPECT_EQ(state(), fmt::format("{} remote, 1000 remote", sent));
  }
  // Another binding tells that the sender's clock reads 1200 or more: this copy has 100 s left.
  remove(remote);
  remove(status);
  const auto other = remote->intfStatusIs("Vlan10")->prefixBindingIs(kOther);
  other->duidIs({1});
  other->addrAttrsIs(at(1200));
  write(remote, at(700));
  EXPECT_EQ(state(), "700 remote, 500 remote");

  // Ahead of this clock by more than the allowance: never believed.
  for (const double ahead : {1000 + kClockAllowance + 1, 1e15, 1e300}) write(remote, at(ahead));
  EXPECT_EQ(state(), "700 remote, 500 remote");
  EXPECT_EQ(refused(), 3U);
}

TEST_F(SyncMergeTest, AReleaseHereGoesOutEvenIfTheCopyThatItEndsLooksLater) {
  clock.advance(10);
  write(remote, at(1020));  // From a clock 10 s ahead, on ours at 1010.
  EXPECT_EQ(state(), "1020 remote, 1010 remote");
  write(status, released(at(1015)));
  const auto published = findBinding(*own, "Vlan10", kPrefix);
  EXPECT_TRUE(published->addrAttrs().immediateSync);
  remove(status);
  EXPECT_EQ(state(), "none, none");
  remove(remote);
  write(remote, at(1020));  // The device, late, sends its copy again.
  EXPECT_EQ(state(), "none, none");
}

// The copies that a device passes on are dated by the clocks of the devices that allotted them.
TEST_F(SyncMergeTest, ADevicesClockIsReadOnlyFromTheBindingsThatItAllotted) {
  const auto passedOn = remote->intfStatusIs("Vlan10")->prefixBindingIs(kOther);
  passedOn->duidIs({9});
  passedOn->sourceIs(Source::remote);
  passedOn->addrAttrsIs(at(1200));
  write(remote, at(990));  // Its own, from a clock that reads 990 or more: 10 s behind at most.
  EXPECT_EQ(state(), "990 remote, 1000 remote");
  // Taken as dated, but for the bound: nothing was allotted after it came.
  EXPECT_EQ(findBinding(*status, "Vlan10", kOther)->addrAttrs().allotmentTime, 1000);
}

// Ours back unchanged is an echo; a copy of our client that is newer was renewed elsewhere.
TEST_F(SyncMergeTest, OurBindingBackUnchangedStaysOurs) {
  clock.advance(10);
  deviceClockIs(1010);
  PrefixBindingAttrs ours = at(1000);
  ours.iaid = 5;
  PrefixBindingAttrs later = ours;
  later.allotmentTime = 1008;
  PrefixBindingAttrs latest = ours;
  latest.allotmentTime = 1009;
  const struct {
    const char* what;
    PrefixBindingAttrs attrs;
    Fenna::Bytes duid;
    Source source;
    const char* after;
  } kCases[] = {
      {"its copy of ours", ours, {1}, Source::remote, "1000 local, 1000 local"},
      {"our client's, renewed elsewhere and passed on",
       later,
       {1},
       Source::remote,
       "1008 remote, 1008 remote"},
      {"another client's, passed on", later, {2}, Source::remote, "1008 remote, 1008 remote"},
      {"its own, of our client", latest, {1}, Source::local, "1009 remote, 1009 remote"},
  };
  for (const auto& each : kCases) {
    remove(remote);
    write(status, ours);
    write(remote, each.attrs, each.duid, each.source);
    EXPECT_EQ(state(), each.after) << each.what;
  }
}

// What the device allotted before it reconnects is as old as it says, whatever the snapshot that
// brings it: the release here still keeps it out, and "later wins" holds.
TEST_F(SyncMergeTest, ASnapshotTellsNothingOfTheDevicesClock) {
  write(remote, at(1000));
  EXPECT_EQ(state(), "1000 remote, 1000 remote");
  clock.advance(10);
  write(status, released(at(1010)));
  remove(status);
  clock.advance(20);
  reconnect();
  EXPECT_EQ(state(), "none, none");
  write(remote, at(1000), {2});  // Another client's is taken, as old as it is.
  EXPECT_EQ(state(), "1000 remote, 1000 remote");

  write(status, at(1020), {3});
  remove(remote);
  write(remote, at(1010), {2});  // Renewed before the reconnect, and sent in the snapshot.
  reconnect();
  EXPECT_EQ(state(), "1020 local, 1020 local");
}

// Each release is kept with its client, whatever binds and releases the prefix after it.
TEST_F(SyncMergeTest, EveryReleaseOfAPrefixIsKept) {
  write(status, at(1000), {1});
  write(status, released(at(1001)), {1});
  remove(status);
  write(status, at(1002), {2});
  write(status, released(at(1003)), {2});
  remove(status);
  sm.reset();  // An MLAG flap, or a restart of the exchange.
  start();
  for (const Fenna::Bytes& client : {Fenna::Bytes{1}, Fenna::Bytes{2}}) {
    write(remote, at(1000), client, Source::remote);
    EXPECT_EQ(state(), "none, none") << int(client[0]);
  }
}

// The device, 3 s ahead or behind, takes the prefix from our client to another one, which it
// releases and binds within the same second.
TEST_F(SyncMergeTest, ARemoteReleaseKeepsOutOnlyTheClientThatItReleased) {
  for (const double lead : {3.0, -3.0}) {
    forgetTheDevice();
    clock.advance(20);
    const double now = Vek::System::currentTimeUtc();
    write(status, at(now - 20));
    deviceClockIs(now + lead);
    write(remote, released(at(now + lead)));
    remove(remote);
    EXPECT_EQ(state(), "none, none");
    write(remote, at(now + lead), {2});
    EXPECT_EQ(state(), fmt::format("{} remote, {} remote", now + lead, now)) << lead;
    remove(remote);
    remove(status);
    remove(own);
    remote->intfStatusIs("Vlan10")->prefixBindingDel(kOther);
  }
}

TEST_F(SyncMergeTest, ADeviceHasNoMoreBindingsThanItsBound) {
  start(2);
  const auto intf = remote->intfStatusIs("Vlan11");
  for (const char* prefix : {"2001:db8:1::/48", "2001:db8:2::/48", "2001:db8:3::/48"}) {
    const auto binding = intf->prefixBindingIs(Testing::parse<Pelko::Ip6Prefix>(prefix));
    binding->duidIs({1});
    binding->addrAttrsIs(at(1000));
    binding->addrAttrsIs(at(1001));  // A refused binding stays refused when it changes.
  }
  EXPECT_EQ(refused(), 2U);
  EXPECT_EQ(own->intfStatus("Vlan11")->prefixBinding().size(), 2U);
  intf->prefixBindingDel(Testing::parse<Pelko::Ip6Prefix>("2001:db8:1::/48"));
  write(remote, at(1000));  // The device's clock reads 1001 or more.
  EXPECT_EQ(state(), "1000 remote, 999 remote");
  EXPECT_EQ(refused(), 2U);

  // What it has in the relay's status counts over its connections, and through a restart of the
  // merge, until it goes from there.
  remove(remote);
  remote->intfStatusDel("Vlan11");
  reconnect();
  sm.reset();
  start(2);
  deviceClockIs(1001);
  const auto third =
      remote->intfStatusIs("Vlan10")->prefixBindingIs(Testing::parse<Pelko::Ip6Prefix>("5::/48"));
  third->duidIs({1});
  third->addrAttrsIs(at(1001));
  EXPECT_EQ(refused(), 3U);
  remove(status);
  third->addrAttrsIs(at(1002));
  EXPECT_EQ(refused(), 3U);
  EXPECT_EQ(own->intfStatus("Vlan10")->prefixBinding().size(), 2U);
}

TEST_F(SyncMergeTest, AStartPublishesAfreshAndMergesWhatIsThere) {
  sm.reset();
  write(own, at(99));
  write(status, at(10));
  start();
  EXPECT_EQ(state(), "10 local, 10 local");
  sm.reset();
  write(remote, at(20));
  start();
  EXPECT_EQ(state(), "20 remote, 320 remote");
  EXPECT_EQ(syncOut(), 0U);
}

// Each release lasts as long as its binding would have; past the bound, the one that ends first
// goes.
TEST(SyncRecordsTest, ReleasesEndWithTheirBindingsAndAreBounded) {
  Testing::FakeClock clock;
  clock.utcOffset = 0;
  Vek::Owned<SyncRecords> records;
  records.emplace();
  const auto key = [](std::size_t number) {
    return PrefixIntfId{kPrefix, Pelko::IntfId(fmt::format("Vlan{}", number))};
  };
  for (std::size_t number = 0; number <= SyncRecords::kMaxReleases; ++number) {
    records->releaseIs(key(number), {1}, 5, {.time = 10}, 1e6 + double(number));
  }
  EXPECT_FALSE(records->releaseOf(key(0), {1}, 5));
  EXPECT_TRUE(records->releaseOf(key(1), {1}, 5));
  EXPECT_FALSE(records->releaseOf(key(1), {1}, 6));
  clock.advance(1e6 + 1 - clock.utc());
  EXPECT_FALSE(records->releaseOf(key(1), {1}, 5));
  EXPECT_TRUE(records->releaseOf(key(2), {1}, 5));
}

// The releases are kept in the agent's state, which a restart reads back from the journal and a
// reboot from the route database; their times move with UTC as allotment times do.
TEST(SyncRecordsTest, ReleasesOutliveTheProgramOnTheBootsClock) {
  Testing::FakeClock clock;
  clock.utcOffset = 0;
  const auto stored = Fenna::make<SyncReleases>();
  const PrefixIntfId key{kPrefix, "Vlan10"}, ending{kOther, "Vlan10"};
  const auto time = [&](const Vek::Owned<SyncRecords>& records) {
    const auto* release = records->releaseOf(key, {1}, 5);
    return release ? fmt::format("{} {}", release->time, release->sent) : "none";
  };
  Vek::Owned<SyncRecords> records;
  records.emplace(stored);
  records->releaseIs(key, {1}, 5, {.time = 990, .sent = 980}, 1500);
  records->releaseIs(ending, {1}, 5, {.time = 990, .sent = 980}, 1005);
  clock.stepUtc(100);  // Ours moves; the sender's does not.
  EXPECT_EQ(time(records), "1090 980");
  records.reset();

  clock.advance(10);   // The second one ended meanwhile.
  clock.stepUtc(-50);  // While the program was down: a start within the boot moves them.
  records.emplace(stored);
  EXPECT_EQ(time(records), "1040 980");
  EXPECT_FALSE(records->releaseOf(ending, {1}, 5));
  EXPECT_EQ(stored->syncRelease().size(), 1);
  records.reset();

  clock.boot = "the next boot";  // After a reboot, none is later than now.
  clock.utcOffset -= 30;
  records.emplace(stored);
  EXPECT_EQ(time(records), "1030 980");
}

TEST(SyncToggleTest, OffLeavesRemoteDevicesAlone) {
  Testing::Rig rig;
  std::ofstream(rig.persistDir.path() + "/DhcpRelay.json")
      << R"({"DhcpRelayPrefixBindingSyncV6": false})";
  Flipset::directoryIs(rig.persistDir.path());
  rig.configure(R"({"alwaysOn": true, "remoteDeviceConfig": {"::1": {}}})");
  rig.start();
  rig.configure(R"({"remoteDeviceConfig": {"127.0.0.1": {}}})");
  const Status& status = *rig.state().dhcpRelayStatus;
  EXPECT_TRUE(status.dhcpRelayRunControlV6());
  EXPECT_FALSE(status.localSyncStatus());
  EXPECT_TRUE(status.remoteDeviceStatus().empty());
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
