// Emptying a large entity a slice at a time: in what order its members leave, and when.
#include <gtest/gtest.h>

#include "platform/runtime/Disposal.h"
#include "platform/services/EntityManager.h"
#include "platform/types/DhcpRelayStatus.h"
#include "tests/unit/support/FakeClock.h"

namespace Moro {
namespace {

using namespace Ip::Helper::DhcpRelay;

// With two interfaces, this makes 200 bindings and 2 interfaces, enough to keep a disposal busy
// for more than the ten turns that the tests ask for.
constexpr U32 kBindingsPerIntf = 100;
const char* const kIntfs[] = {"Vlan10", "Vlan20"};

/// Members at every depth: bindings in interfaces, a set, and a child's collection.
Fenna::Ptr<Status> filled() {
  const auto status = Fenna::make<Status>();
  for (const char* intf : kIntfs) {
    for (U32 index = 0; index < kBindingsPerIntf; ++index) {
      // The index fills the third group in hex, so an interface gets 100 distinct keys: 99 gives
      // 2001:db8:63::/48. A repeated key would leave fewer members than the tests count on.
      const auto prefix = Pelko::Ip6Prefix::parse(fmt::format("2001:db8:{:x}::/48", index));
      status->intfStatusIs(intf)->prefixBindingIs(*prefix);
    }
  }
  status->reqFloodDisableVlanIs(Bridging::VlanId(10));
  status->counterStatusIs()->counterIntfStatusIs("Vlan10");
  status->runControlIs(true);
  return status;
}

std::size_t members(const Status& status) {
  return Vaultra::findPath("ip/helper/dhcprelay/status")->schema.countMembers(status);
}

struct Probe : Vek::Reactor {
  using Reactor::on;
};

struct DisposalTest : testing::Test {
  DisposalTest() { clock.readingTakes = 0.001; }  // A time slice is ten readings.

  // Declared ahead of the disposal, so the clock is in place before the disposal is made and is
  // destroyed after it.
  Testing::FakeClock clock;
  const Vek::Schema& schema = Vaultra::findPath("ip/helper/dhcprelay/status")->schema;
  const Fenna::Ptr<Disposal> disposal = Fenna::make<Disposal>();
};

TEST_F(DisposalTest, MembersLeaveDeepestFirstASliceATurn) {
  const auto status = filled();
  // What leaves, as those who watch see it.
  std::vector<std::string> gone;
  const auto probe = Fenna::make<Probe>();
  for (const char* intf : kIntfs) {
    // An interface reports its own bindings, so each one needs a subscription before the disposal
    // starts.
    probe->on(status->intfStatus(intf), &IntfStatus::prefixBindingAttr,
              [&](const Pelko::Ip6Prefix& prefix) { gone.push_back(fmt::format("{}", prefix)); });
  }
  probe->on(status, &Status::intfStatusAttr,
            [&](const Pelko::IntfId& intf) { gone.push_back(fmt::format("{}", intf)); });

  disposal->disposeOf(status, schema);
  EXPECT_EQ(gone.size(), 0U);
  int turns = 0;
  while (Vek::activityManager().runOnce(0)) ++turns;
  EXPECT_GT(turns, 10);
  ASSERT_EQ(gone.size(), 2 * (kBindingsPerIntf + 1));
  // Indices 0 to 99 hold Vlan10's bindings and 100 holds Vlan10 itself; Vlan20's bindings follow
  // at 101 to 200, and Vlan20 ends the list at 201.
  EXPECT_EQ(gone[kBindingsPerIntf], "Vlan10");
  EXPECT_EQ(gone.back(), "Vlan20");
  EXPECT_EQ(members(*status), 0U);
  // Only members of collections are taken: the child entity stays, though emptied, and so does a
  // plain attribute.
  EXPECT_TRUE(status->counterStatus() && status->runControl());
}

TEST_F(DisposalTest, TheNextEntityFinishesTheOneBeforeAtOnce) {
  const auto first = filled();
  const auto second = filled();
  const std::size_t whole = members(*first);
  disposal->disposeOf(first, schema);
  Vek::activityManager().runOnce(0);
  EXPECT_GT(members(*first), 0U);
  EXPECT_LT(members(*first), whole);
  disposal->disposeOf(second, schema);
  // No turn has run since the call, so disposeOf itself took what was left of the first entity;
  // the second is still whole.
  EXPECT_EQ(members(*first), 0U);
  EXPECT_EQ(members(*second), whole);
  while (Vek::activityManager().runOnce(0)) {
  }
  EXPECT_EQ(members(*second), 0U);
}

TEST_F(DisposalTest, OneFieldGoesOnlyOnceTheDisposalBeforeIsDoneAndFinishesAtOnce) {
  const auto first = filled();
  const auto second = filled();
  const std::size_t whole = members(*second);
  const Vek::FieldSchema& intfs = *schema.fieldOf(*second, second->intfStatusAttr);
  // Given the other disposal as its predecessor, this one waits until that one is done.
  const auto after = Fenna::make<Disposal>(disposal);
  disposal->disposeOf(first, schema);
  after->disposeOf(second, intfs);
  int turns = 0;
  while (members(*first) > 0) {
    // Fails the test when no work is left while the first entity still has members; the loop would
    // otherwise never end.
    ASSERT_TRUE(Vek::activityManager().runOnce(0));
    EXPECT_EQ(members(*second), whole) << "both took a slice of turn " << turns;
    ++turns;
  }
  const int firstTurns = turns;
  while (Vek::activityManager().runOnce(0)) ++turns;
  EXPECT_GT(firstTurns, 10);
  EXPECT_GT(turns - firstTurns, 10);
  EXPECT_TRUE(second->intfStatus().empty());
  EXPECT_TRUE(second->reqFloodDisableVlanHas(Bridging::VlanId(10)));
  EXPECT_TRUE(second->counterStatus()->counterIntfStatusHas("Vlan10"));

  // Finished, it has nothing left to take from an entity that is filled again.
  const auto third = filled();
  after->disposeOf(third, intfs);
  after->finish();
  EXPECT_TRUE(third->intfStatus().empty());
  third->intfStatusIs("Vlan10")->prefixBindingIs(*Pelko::Ip6Prefix::parse("2001:db8::/48"));
  while (Vek::activityManager().runOnce(0)) {
  }
  // The second entity kept its VLAN and its counter entry, and so did the third. The 2 are the
  // interface and the binding added after finish(), which the turns above must not take.
  EXPECT_EQ(members(*third), members(*second) + 2);
}

}  // namespace
}  // namespace Moro
