/*
 * Runs an index of the switch's own addresses and subnets through tables of steps, and compares
 * the whole of what it reports after each step with a written expectation. Each change goes
 * through the rig into the IPv4 and IPv6 status entities that the index was built on; the index is
 * then asked by VRF and address, subnet or interface. The steps of a table share one fixture and
 * build on each other, so their order matters and one put in between shifts what follows. The
 * first test also builds a fresh index after each step, holding changes followed one by one to the
 * same result as state found in place.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DhcpRelay/common/OwnAddresses.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Testing::ip;
using Testing::parse;

/// A change, and what the index shows after it.
template <class Seen>
struct Step {
  const char* name;
  // Captures the test's locals by reference, which holds because the table is run inside the same
  // test body.
  std::function<void()> change;
  // The complete expectation after the step, not the difference from the step before.
  Seen seen;
};

struct OwnAddressesTest : testing::Test, Testing::Rig {
  // Each call builds another index on the same two status entities, so two of them differ only in
  // when they began to look.
  Fenna::Ptr<OwnAddresses> made() {
    return Fenna::make<OwnAddresses>(entity<Ip::Status>("ip/status/"),
                                     entity<Ip6::Status>("ip6/status/"));
  }

  /// "vrf address" for each that the index holds, of those that the test uses.
  static std::set<std::string> held(const OwnAddresses& index) {
    // A set, so an address held through two interfaces shows once, and the expectations can be
    // listed in any order.
    std::set<std::string> found;
    // The empty VRF name is asked too: an interface without a layer-3 status that was filed under
    // it would show up as an entry with no VRF in front.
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
  // Not attached to an interface yet. The last steps hand it to Vlan30 in both families and then
  // change nothing but its VRF.
  const auto l3 = Fenna::make<L3::Intf::Status>("Vlan30");
  const Step<std::set<std::string>> steps[] = {
      {"a primary, a secondary, a global and a link-local address",
       [&] {
         intfIs("Vlan10", {"10.0.0.1/24", "10.0.1.1/24", "2001:db8:a::1/64", "fe80::1/64"});
       },
       {"default 10.0.0.1", "default 10.0.1.1", "default 2001:db8:a::1", "default fe80::1"}},
      {"another interface with the same link-local address",
       [&] {
         // fe80::1 is now on two interfaces of one VRF. It must stay held until the last of them
         // gives it up, which the move of Vlan10 and the removal of Vlan20 try below.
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
         // The two IPv4 addresses swap roles, so dropping the old primary must not take away the
         // same address that has just become a secondary.
         intfIs("Vlan10", {"10.0.1.1/24", "10.0.0.1/24", "2001:db8:a::1/64", "fe80::1/64"});
       },
       {"default 10.0.0.1", "default 10.0.1.1", "default 10.0.2.1", "default 2001:db8:a::1",
        "default fe80::1"}},
      {"the interface moves to another VRF",
       [&] {
         // The address list is unchanged; the VRF alone differs. fe80::1 is then held in both
         // VRFs, in red by Vlan10 and in default by Vlan20.
         intfIs("Vlan10", {"10.0.1.1/24", "10.0.0.1/24", "2001:db8:a::1/64", "fe80::1/64"}, "red");
       },
       {"red 10.0.0.1", "red 10.0.1.1", "red 2001:db8:a::1", "red fe80::1", "default 10.0.2.1",
        "default fe80::1"}},
      {"the other interface goes",
       [&] { intfDel("Vlan20"); },
       {"red 10.0.0.1", "red 10.0.1.1", "red 2001:db8:a::1", "red fe80::1"}},
      {"an IPv6 address is replaced",
       [&] {
         // Swaps the global address and drops the link-local one together; with Vlan20 gone,
         // nobody holds fe80::1 any longer.
         intfIs("Vlan10", {"10.0.1.1/24", "10.0.0.1/24", "2001:db8:b::1/64"}, "red");
       },
       {"red 10.0.0.1", "red 10.0.1.1", "red 2001:db8:b::1"}},
      {"its link goes down",
       [&] {
         // The addresses stay configured, yet none counts as the switch's own while the link is
         // down.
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
         // Written straight into the status entities instead of through intfIs(), which leaves the
         // interface with addresses but no layer-3 status, and so nothing to tell its VRF.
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
         // The VRF is set before the status is attached, so the index meets the interface in red
         // from the start.
         l3->vrfIs("red");
         entity<Ip::Status>("ip/status/")->ipIntfStatus("Vlan30")->l3StatusIs(l3);
         entity<Ip6::Status>("ip6/status/")->intf("Vlan30")->l3StatusIs(l3);
       },
       {"default 10.0.0.1", "default 2001:db8:a::1", "red 10.0.2.1", "red fe80::1"}},
      {"whose VRF changes",
       [&] { l3->vrfIs("default"); },
       {"default 10.0.0.1", "default 2001:db8:a::1", "default 10.0.2.1", "default fe80::1"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // This index has followed every step so far, so a leftover from an earlier change would show
    // here though a new index had none.
    EXPECT_EQ(held(*index), step.seen);
    // What a new index finds in place is the same.
    EXPECT_EQ(held(*made()), step.seen);
  }
}

/// What the index announces of one family's subnets.
struct SubnetsAnnounced : Vek::Reactor {
  // Takes the index of either family; the generic callback formats whichever subnet type that
  // family announces.
  template <class Index>
  explicit SubnetsAnnounced(const Fenna::Ptr<Index>& index) {
    // The announcement carries the VRF and the subnet but not whether it came or went, so both
    // leave the same line. That is why one step below expects the same red subnet twice.
    on(index, &Index::subnetAttr, [this](const L3::VrfName& vrf, const auto& subnet) {
      seen.push_back(fmt::format("{} {}", vrf, subnet));
    });
  }
  std::vector<std::string> seen;
};

TEST_F(OwnAddressesTest, KeepsEverySubnetWhateverTheLinkOrDad) {
  const auto index = made();
  // Both listen before the first step, so the first subnets are announced to them as well.
  const auto announced4 = Fenna::make<SubnetsAnnounced>(index->v4());
  const auto announced6 = Fenna::make<SubnetsAnnounced>(index->v6());
  const auto a = parse<Pelko::Ip6AddrWithMask>("2001:db8:a::1/64");
  const auto b = parse<Pelko::Ip6AddrWithMask>("2001:db8:b::1/64");
  const auto v4 = parse<Pelko::IpAddrWithMask>("10.0.0.1/24");
  /// The addresses that are the switch's now, the subnets that meet 2001:db8::/32 or 10/8, the
  /// states of a, b and the IPv4 address, and what was announced.
  const auto seen = [&] {
    // The lines are compared in order: for each VRF the own addresses, then the IPv6 and the IPv4
    // subnet; after both VRFs the states, then the announcements, IPv4 first.
    std::vector<std::string> lines;
    for (const char* vrf : {"default", "red"}) {
      for (const char* address : {"2001:db8:a::1", "2001:db8:b::1", "10.0.0.1"}) {
        if (index->has(vrf, ip(address))) lines.push_back(fmt::format("own {} {}", vrf, address));
      }
      // Yields one subnet even if several meet the prefix: while a and b are both on Vlan10, the
      // expectations list 2001:db8:a::/64 alone.
      const auto v6 = index->v6()->subnetMeeting(vrf, parse<Pelko::Ip6Prefix>("2001:db8::/32"));
      if (v6) lines.push_back(fmt::format("subnet {} {}", vrf, *v6));
      if (const auto v4 = index->v4()->subnetMeeting(vrf, parse<Pelko::Prefix>("10.0.0.0/8"))) {
        lines.push_back(fmt::format("subnet {} {}", vrf, *v4));
      }
    }
    const auto describe = [&](const std::string& name, std::optional<Ip::AddressState> state) {
      // An address that the interface does not have has no state and adds no line, which is how b
      // is absent from the first steps.
      if (!state) return;
      lines.push_back(fmt::format("{}{}{}{}", name, state->linkUp ? " up" : " down",
                                  state->tentative ? " tentative" : "",
                                  state->deprecated ? " deprecated" : ""));
    };
    describe("a", index->v6()->state("Vlan10", a));
    describe("b", index->v6()->state("Vlan10", b));
    describe("v4", index->v4()->state("Vlan10", v4));
    for (auto* announced : {announced4.get(), announced6.get()}) {
      // Emptied as it is read, so a step shows its own announcements and none from before.
      for (const auto& line : std::exchange(announced->seen, {})) lines.push_back("> " + line);
    }
    return lines;
  };
  // Sets the link and the state of b together and publishes once. b is erased first, so an empty
  // state means that the interface does not have it.
  const auto vlan10 = [&](bool up, std::optional<Host::Link::Address6> stateOfB) {
    link("Vlan10").up = up;
    link("Vlan10").addresses6.erase(b);
    if (stateOfB) link("Vlan10").addresses6[b] = *stateOfB;
    publish("Vlan10");
  };
  const Step<std::vector<std::string>> steps[] = {
      {"an interface with two addresses",
       [&] {
         intfIs("Vlan10", {"10.0.0.1/24", "2001:db8:a::1/64"});
       },
       {"own default 2001:db8:a::1", "own default 10.0.0.1", "subnet default 2001:db8:a::/64",
        "subnet default 10.0.0.0/24", "a up", "v4 up", "> default 10.0.0.0/24",
        "> default 2001:db8:a::/64"}},
      {"its link goes down",
       [&] { vlan10(false, {}); },
       {"subnet default 2001:db8:a::/64", "subnet default 10.0.0.0/24", "a down", "v4 down"}},
      {"an address is added while the link is down",
       [&] { vlan10(false, Host::Link::Address6{.tentative = true}); },
       {"subnet default 2001:db8:a::/64", "subnet default 10.0.0.0/24", "a down",
        "b down tentative", "v4 down", "> default 2001:db8:b::/64"}},
      {"the link comes up, and the address waits for DAD",
       [&] { vlan10(true, Host::Link::Address6{.tentative = true}); },
       {"own default 2001:db8:a::1", "own default 10.0.0.1", "subnet default 2001:db8:a::/64",
        "subnet default 10.0.0.0/24", "a up", "b up tentative", "v4 up"}},
      {"DAD passes, and the address is deprecated",
       [&] { vlan10(true, Host::Link::Address6{.deprecated = true}); },
       {"own default 2001:db8:a::1", "own default 2001:db8:b::1", "own default 10.0.0.1",
        "subnet default 2001:db8:a::/64", "subnet default 10.0.0.0/24", "a up", "b up deprecated",
        "v4 up"}},
      {"the interface moves to another VRF with its link down",
       [&] {
         // Set before the move, so that the interface arrives in red with its link already down.
         // Its new list lacks b, which therefore leaves in the same step.
         link("Vlan10").up = false;
         intfIs("Vlan10", {"10.0.0.1/24", "2001:db8:a::1/64"}, "red");
       },
       {"subnet red 2001:db8:a::/64", "subnet red 10.0.0.0/24", "a down", "v4 down",
        "> default 10.0.0.0/24", "> red 10.0.0.0/24", "> default 2001:db8:a::/64",
        "> default 2001:db8:b::/64", "> red 2001:db8:a::/64",
        // The address that the interface no longer has came with it, and then went.
        "> red 2001:db8:b::/64", "> red 2001:db8:b::/64"}},
      {"the interface goes",
       [&] { intfDel("Vlan10"); },
       {"> red 10.0.0.0/24", "> red 2001:db8:a::/64"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // seen() empties the recorded announcements, so it may be called just once in a step.
    EXPECT_EQ(seen(), step.seen);
  }
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
