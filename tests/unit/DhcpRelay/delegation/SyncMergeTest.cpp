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
const auto kDevice = Testing::ip("192.0.2.7");

PrefixBindingAttrs at(double time, const L3::VrfName& vrf = "default") {
  return {.validLifeTime = 600, .allotmentTime = time, .vrfName = vrf};
}

PrefixBindingAttrs released(PrefixBindingAttrs attrs) {
  attrs.immediateSync = true;
  return attrs;
}

struct SyncMergeTest : testing::Test {
  SyncMergeTest() {
    status->localSyncStatusIs();
    basisIs(own, "default");
    basisIs(remote, "default");
    group->containerIs(kDevice, remote);
    start();
  }

  void start() {
    sm.emplace(SyncedPDStateSm::Inputs{group, own, status, Fenna::make<BindingWatch>(status)});
  }

  static void basisIs(const auto& root, const L3::VrfName& vrf) {
    root->syncIntfVrfBasisDel("Vlan10");
    root->syncIntfVrfBasisIs("Vlan10")->vrfNameIs(vrf);
  }
  static void write(const auto& root, const PrefixBindingAttrs& attrs, Fenna::Bytes duid = {1}) {
    const auto binding = root->intfStatusIs("Vlan10")->prefixBindingIs(kPrefix);
    binding->addrAttrsIs(attrs);
    binding->duidIs(std::move(duid));
  }
  static void remove(const auto& root) { root->intfStatusIs("Vlan10")->prefixBindingDel(kPrefix); }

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

  const Fenna::Ptr<Status> status = Fenna::make<Status>();
  const Fenna::Ptr<PrefixDelegationSyncStatus> own = Fenna::make<PrefixDelegationSyncStatus>();
  const Fenna::Ptr<PrefixDelegationSyncStatus> remote = Fenna::make<PrefixDelegationSyncStatus>();
  const Fenna::Ptr<PDSyncContainerGroup> group = Fenna::make<PDSyncContainerGroup>();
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
  EXPECT_EQ(state(), "10 remote, 10 remote");
}

TEST_F(SyncMergeTest, OnlyARemoteReleaseInTheRemoteBasisDeletes) {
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
  Testing::FakeClock clock;
  clock.utcOffset = 0;  // Allotment times are on the clock's UTC: 1000 now.
  write(status, at(900));
  write(status, released(at(1000)));
  remove(status);
  write(remote, at(900));
  EXPECT_EQ(state(), "none, none");

  write(remote, at(1010));
  EXPECT_EQ(state(), "1010 remote, 1010 remote");
  write(remote, released(at(1020)));
  remove(remote);
  const auto sendAgain = [&] {
    remove(remote);
    write(remote, at(1010));
    return state();
  };
  EXPECT_EQ(sendAgain(), "none, none");
  clock.advance(609);
  EXPECT_EQ(sendAgain(), "none, none");
  clock.advance(1);  // 1010 and the valid lifetime of 600: the released binding would be gone now.
  EXPECT_EQ(sendAgain(), "1010 remote, 1010 remote");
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
  EXPECT_EQ(state(), "20 remote, 20 remote");
  EXPECT_EQ(syncOut(), 0U);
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
