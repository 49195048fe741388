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

}  // namespace
}  // namespace Vek
