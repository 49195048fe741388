#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/net/Names.h"

namespace Pelko {
namespace {

struct NameHash {
  std::size_t operator()(const IntfId& name) const { return name.hash(); }
};

// A name carries its hash; one that has been moved from, copied or assigned must still be found
// where its text is, or the tables asked by name lose it.
TEST(NamesTest, ANameIsFoundByItsTextWhateverWasDoneToIt) {
  IntfId vlan("Vlan10");
  IntfId moved(std::move(vlan));
  EXPECT_EQ(vlan, IntfId());
  EXPECT_EQ(vlan.hash(), IntfId().hash());

  IntfId assigned("Ethernet8");
  IntfId copy = assigned;
  assigned = std::move(moved);
  EXPECT_EQ(moved, IntfId());
  EXPECT_EQ(moved.hash(), IntfId().hash());

  std::unordered_set<IntfId, NameHash> names = {assigned, copy, moved};
  for (const char* text : {"Vlan10", "Ethernet8", ""}) {
    EXPECT_TRUE(names.contains(IntfId(text))) << text;
  }
  EXPECT_EQ(names.size(), 3U);
  EXPECT_NE(IntfId("Vlan10"), IntfId("Vlan1"));
  // A device's name finds its interface by this hash, without being made a name.
  EXPECT_EQ(IntfId("Ethernet8").hash(), Vek::hashOf(std::string("Ethernet8")));
}

}  // namespace
}  // namespace Pelko
