// A snapshot in slices, with the entity changing between them, as the state sync sends one.
#include <gtest/gtest.h>

#include "platform/runtime/ChangeStream.h"
#include "platform/runtime/Json.h"
#include "platform/services/EntityManager.h"
#include "platform/types/DhcpRelayStatus.h"
#include "tests/unit/support/Rig.h"

namespace Vek {
namespace {

using namespace Ip::Helper::DhcpRelay;

Pelko::Ip6Prefix prefix(U32 index) {
  return Testing::parse<Pelko::Ip6Prefix>(fmt::format("2001:db8:{:x}::/48", index));
}

void bind(PrefixDelegationSyncStatus& status, const char* intf, U32 index, double time = 1) {
  const auto binding = status.intfStatusIs(intf)->prefixBindingIs(prefix(index));
  binding->duidIs({U8(index)});
  binding->addrAttrsIs({.validLifeTime = 600, .allotmentTime = time});
}

std::string text(const Schema& schema, const Entity& entity) {
  std::string out;
  schema.write(entity, out);
  return out;
}

TEST(ChangeStreamTest, ASnapshotInSlicesAndTheDeltasMeanwhileGiveThePresentEntity) {
  const Schema& schema = Vaultra::findPath("ip/helper/dhcprelay/quonSyncStatus")->schema;
  const auto status = Fenna::make<PrefixDelegationSyncStatus>();
  for (U32 index = 0; index < 1000; ++index) bind(*status, index % 2 ? "Vlan11" : "Vlan10", index);
  status->syncIntfVrfBasisIs("Vlan10")->vrfNameIs("red");
  ChangeStream stream(status, schema);

  const auto copy = schema.create();
  const Place place("change");
  const ChangeStream::Sink apply = [&](std::string_view change) {
    schema.applyChange(*copy, parseJson(change, place), place);
  };
  const ChangeStream::Listener deltas(stream, apply);
  ChangeStream::Snapshot snapshot(stream);
  // Between slices: behind the walk, at it and ahead of it, members go, come and change.
  const std::function<void()> changes[] = {
      [&] { status->intfStatus("Vlan10")->prefixBindingDel(prefix(0)); },
      [&] { bind(*status, "Vlan10", 5000); },
      [&] { status->intfStatusDel("Vlan11"); },
      [&] { bind(*status, "Vlan12", 7, 2); },
      [&] { bind(*status, "Vlan10", 998, 3); },
      [&] { status->intfStatus("Vlan10")->prefixBindingDel(prefix(996)); },
      [&] { status->syncIntfVrfBasisDel("Vlan10"); },
  };
  std::size_t slices = 0;
  while (snapshot.next(apply, [] { return true; })) {
    if (slices < std::size(changes)) changes[slices]();
    ++slices;
  }
  EXPECT_GT(slices, std::size(changes));
  EXPECT_TRUE(text(schema, *copy) == text(schema, *status));
}

// The mark of the counters is a signal that no document holds: the stream passes over it.
TEST(ChangeStreamTest, ASignalOutsideTheSchemaIsNoChange) {
  const Schema& schema = Vaultra::findPath("ip/helper/dhcprelay/status")->schema;
  const auto status = Fenna::make<Status>();
  const auto counters = status->counterStatusIs();
  ChangeStream stream(status, schema);
  std::vector<std::string> changes;
  const ChangeStream::Listener listener(
      stream, [&](std::string_view change) { changes.emplace_back(change); });
  counters->countedAttr.is(true);
  EXPECT_TRUE(changes.empty());
  counters->totalRequestsReceivedIs(1);
  EXPECT_EQ(changes.size(), 1U);
}

// Watched only, the stream makes no text, but follows the members that come meanwhile: a
// listener that starts from a snapshot later gets their changes too.
TEST(ChangeStreamTest, AWatchedStreamKeepsFollowingMembersForALaterListener) {
  const Schema& schema = Vaultra::findPath("ip/helper/dhcprelay/quonSyncStatus")->schema;
  const auto status = Fenna::make<PrefixDelegationSyncStatus>();
  bind(*status, "Vlan10", 1);
  ChangeStream stream(status, schema);
  int watched = 0;
  std::optional<ChangeStream::Watch> watch(std::in_place, stream, [&] { ++watched; });
  bind(*status, "Vlan10", 2);
  bind(*status, "Vlan11", 3);
  status->intfStatus("Vlan10")->prefixBindingDel(prefix(1));
  EXPECT_EQ(watched, 8);  // Each new binding, its DUID and its times; then one removal.

  const auto copy = schema.create();
  const Place place("change");
  const ChangeStream::Sink apply = [&](std::string_view change) {
    schema.applyChange(*copy, parseJson(change, place), place);
  };
  const ChangeStream::Listener deltas(stream, apply);
  stream.snapshot(apply);
  bind(*status, "Vlan11", 3, 2);
  bind(*status, "Vlan10", 2, 3);
  EXPECT_TRUE(text(schema, *copy) == text(schema, *status));
  watch.reset();
  status->intfStatusDel("Vlan11");
  EXPECT_EQ(watched, 10);
  EXPECT_TRUE(text(schema, *copy) == text(schema, *status));
}

TEST(ChangeStreamTest, ABoundedCopyRefusesNewMembersPastItsBoundAndFollowsTheOthers) {
  const Schema& schema = Vaultra::findPath("ip/helper/dhcprelay/quonSyncStatus")->schema;
  const auto status = Fenna::make<PrefixDelegationSyncStatus>();
  for (U32 index = 0; index < 8; ++index) bind(*status, "Vlan10", index);
  ChangeStream stream(status, schema);

  const auto copy = schema.create();
  MemberBound bound{.max = 5};
  const Place place("change");
  const ChangeStream::Sink apply = [&](std::string_view change) {
    schema.applyChange(*copy, parseJson(change, place), place, &bound);
  };
  const ChangeStream::Listener deltas(stream, apply);
  stream.snapshot(apply);
  const auto held = [&] {
    std::string out;
    for (const auto& [intf, bindings] :
         static_cast<const PrefixDelegationSyncStatus&>(*copy).intfStatus()) {
      for (const auto& [prefix, binding] : bindings->prefixBinding()) {
        out += fmt::format("{} {} {}; ", intf, prefix, binding->addrAttrs().allotmentTime);
      }
    }
    return out;
  };
  EXPECT_EQ(held(),
            "Vlan10 2001:db8::/48 1; Vlan10 2001:db8:1::/48 1; Vlan10 2001:db8:2::/48 1; "
            "Vlan10 2001:db8:3::/48 1; ");
  EXPECT_EQ(bound.held, 5U);
  EXPECT_EQ(bound.refused, 4U);

  bind(*status, "Vlan10", 3, 2);  // Held: the change applies.
  bind(*status, "Vlan10", 6, 2);  // Refused: still no room.
  bind(*status, "Vlan11", 9);
  const std::size_t refused = bound.refused;
  EXPECT_GT(refused, 4U);
  status->intfStatus("Vlan10")->prefixBindingDel(prefix(0));
  // Described in part, as a change of a member that the copy should hold: not taken.
  bind(*status, "Vlan10", 7, 3);
  EXPECT_GT(bound.refused, refused);
  bind(*status, "Vlan10", 0x20);  // Described whole, in the room that was made.
  EXPECT_EQ(held(),
            "Vlan10 2001:db8:1::/48 1; Vlan10 2001:db8:2::/48 1; Vlan10 2001:db8:3::/48 2; "
            "Vlan10 2001:db8:20::/48 1; ");

  status->intfStatusDel("Vlan10");  // Its members go with it.
  EXPECT_EQ(bound.held, 0U);
  for (U32 index = 0x30; index < 0x40; ++index) bind(*status, "Vlan12", index);
  EXPECT_EQ(bound.held, 5U);
  EXPECT_EQ(held().size(), 4 * std::string_view("Vlan12 2001:db8:30::/48 1; ").size());
}

}  // namespace
}  // namespace Vek
