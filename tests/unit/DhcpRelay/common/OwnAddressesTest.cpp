#include <gtest/gtest.h>

#include <functional>

#include "DhcpRelay/common/OwnAddresses.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Testing::ip;
using Testing::parse;

struct OwnAddressesTest : testing::Test, Testing::Rig {
  Fenna::Ptr<OwnAddresses> made() {
    return Fenna::make<OwnAddresses>(entity<Ip::Status>("ip/status/"),
                                     entity<Ip6::Status>("ip6/status/"));
  }

  /// "vrf address" for each that the index holds, of those that the test uses.
  static std::set<std::string> held(const OwnAddresses& index) {
    std::set<std::string> found;
    for (const char* vrf : {"default", "red", ""}) {
      for (const char* address : {"10.0.0.1", "10.0.1.1", "10.0.2.1", "0.0.0.0", "2001:db8:a::1",
                                  "fe80::1", "2001:db8:b::1", "::", "::ffff:10.0.0.1"}) {
        if (index.has(vrf, ip(address))) found.insert(fmt::format("{} {}", vrf, address));
      }
    }
    return found;
  }
};

TEST_F(OwnAddressesTest, FollowsAddressesSecondariesAndVrfsOfBothFamilies) {
  const auto index = made();
  const auto l3 = Fenna::make<L3::Intf::Status>("Vlan30");
  struct Step {
    const char* name;
    std::function<void()> change;
    std::set<std::string> held;
  };
  const Step steps[] = {
      {"a primary, a secondary, a global and a link-local address",
       [&] {
         intfIs("Vlan10", {"10.0.0.1/24", "10.0.1.1/24", "2001:db8:a::1/64", "fe80::1/64"});
       },
       {"default 10.0.0.1", "default 10.0.1.1", "default 2001:db8:a::1", "default fe80::1"}},
      {"another interface with the same link-local address",
       [&] {
         intfIs("Vlan20", {"10.0.2.1/24", "fe80::1/64"});
       },
       {"default 10.0.0.1", "default 10.0.1.1", "default 10.0.2.1", "default 2001:db8:a::1",
        "default fe80::1"}},
      {"the secondary goes",
       [&] {
         intfIs("Vlan10", {"10.0.0.1/24", "2001:db8:a::1/64", "fe80::1/64"});
       },
       {"default 10.0.0.1", "default 10.0.2.1", "default 2001:db8:a::1", "default fe80::1"}},
      {"a new primary, and the old one a secondary",
       [&] {
         intfIs("Vlan10", {"10.0.1.1/24", "10.0.0.1/24", "2001:db8:a::1/64", "fe80::1/64"});
       },
       {"default 10.0.0.1", "default 10.0.1.1", "default 10.0.2.1", "default 2001:db8:a::1",
        "default fe80::1"}},
      {"the interface moves to another VRF",
       [&] {
         intfIs("Vlan10", {"10.0.1.1/24", "10.0.0.1/24", "2001:db8:a::1/64", "fe80::1/64"}, "red");
       },
       {"red 10.0.0.1", "red 10.0.1.1", "red 2001:db8:a::1", "red fe80::1", "default 10.0.2.1",
        "default fe80::1"}},
      {"the other interface goes",
       [&] { intfDel("Vlan20"); },
       {"red 10.0.0.1", "red 10.0.1.1", "red 2001:db8:a::1", "red fe80::1"}},
      {"an IPv6 address is replaced",
       [&] {
         intfIs("Vlan10", {"10.0.1.1/24", "10.0.0.1/24", "2001:db8:b::1/64"}, "red");
       },
       {"red 10.0.0.1", "red 10.0.1.1", "red 2001:db8:b::1"}},
      {"its link goes down",
       [&] {
         link("Vlan10").up = false;
         publish("Vlan10");
       },
       {}},
      {"and comes up in the default VRF again",
       [&] {
         link("Vlan10").up = true;
         intfIs("Vlan10", {"10.0.0.1/24", "2001:db8:a::1/64"});
       },
       {"default 10.0.0.1", "default 2001:db8:a::1"}},
      {"an interface without a layer-3 status is in no VRF",
       [&] {
         entity<Ip::Status>("ip/status/")
             ->ipIntfStatusIs("Vlan30")
             ->activeAddrWithMaskIs(parse<Pelko::IpAddrWithMask>("10.0.2.1/24"));
         entity<Ip6::Status>("ip6/status/")
             ->intfIs("Vlan30")
             ->addrIs(parse<Pelko::Ip6AddrWithMask>("fe80::1/64"), {});
       },
       {"default 10.0.0.1", "default 2001:db8:a::1"}},
      {"until it has one",
       [&] {
         l3->vrfIs("red");
         entity<Ip::Status>("ip/status/")->ipIntfStatus("Vlan30")->l3StatusIs(l3);
         entity<Ip6::Status>("ip6/status/")->intf("Vlan30")->l3StatusIs(l3);
       },
       {"default 10.0.0.1", "default 2001:db8:a::1", "red 10.0.2.1", "red fe80::1"}},
      {"whose VRF changes",
       [&] { l3->vrfIs("default"); },
       {"default 10.0.0.1", "default 2001:db8:a::1", "default 10.0.2.1", "default fe80::1"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(held(*index), step.held);
    // What a new index finds in place is the same.
    EXPECT_EQ(held(*made()), step.held);
  }
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
