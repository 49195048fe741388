/*
 * Checks how many references each VRF has in a shared directory and which interfaces are listed
 * under it. A test sets interface status and servers per interface, before or after
 * startSelection(), and the state machine brings the directory up to date; active() then renders
 * it as one string to compare.
 */
#include <gtest/gtest.h>

#include "DhcpRelay/shadow/DhcpVrfSelectSm.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

struct DhcpVrfSelectTest : testing::Test, Testing::Rig {
  void startSelection() {
    sm.emplace(DhcpVrfSelectSmv4::Inputs{ipStatus, servers, Fenna::make<Status>(), dir});
  }

  /// Each VRF with its count and its interfaces.
  std::string active() const {
    std::string text;
    for (const auto& [vrf, entry] : dir->vrfDhcpIntfs()) {
      text += fmt::format("{}:{}", vrf, entry->count());
      for (const auto& intf : entry->clientIntf().keys()) text += intf.stringValue();
      text += ' ';
    }
    return text;
  }

  const VrfIpSrcIntfSrcIp inBlue{.vrf = "blue", .ip = Testing::ip("1.1.1.1")};
  const Fenna::Ptr<Ip::Status> ipStatus = entity<Ip::Status>("ip/status");
  const Fenna::Ptr<IntfServerIpDir> servers = Fenna::make<IntfServerIpDir>();
  const Fenna::Ptr<VrfDhcpIntfsDir> dir = Fenna::make<VrfDhcpIntfsDir>();
  Vek::Owned<DhcpVrfSelectSmv4> sm;
};

TEST_F(DhcpVrfSelectTest, InterfacesAndServersEachHoldOneReference) {
  intfIs("A", {}, "red");
  intfIs("B", {}, "red");
  servers->drIntfServerIpIs("A")->serverIpIs(inBlue, 1);
  // An entry that nothing refers to goes away at the start.
  dir->vrfDhcpIntfsIs("stale");
  startSelection();
  EXPECT_EQ(active(), "blue:1 default:0 red:1A ");

  // Setting the same key on A again adds no reference; blue rises from 1 to 2 through B alone.
  servers->drIntfServerIp("A")->serverIpIs(inBlue, 2);
  servers->drIntfServerIpIs("B")->serverIpIs(inBlue, 1);
  EXPECT_EQ(active(), "blue:2 default:0 red:2AB ");
  // A leaves red, and its server keeps blue at 2; default lists A without counting it.
  intfIs("A");
  EXPECT_EQ(active(), "blue:2 default:0A red:1B ");
  intfDel("B");
  EXPECT_EQ(active(), "blue:2 default:0A ");
  servers->drIntfServerIpDel("B");
  servers->drIntfServerIp("A")->serverIpDel(inBlue);
  EXPECT_EQ(active(), "default:0 ");
}

TEST_F(DhcpVrfSelectTest, TheReferenceMovesWhenTheLayer3StatusIsLinkedLate) {
  startSelection();
  // Without a layer 3 status, A counts under the empty VRF name, printed as ":1A".
  const auto status = ipStatus->ipIntfStatusIs("A");
  servers->drIntfServerIpIs("A")->serverIpIs(inBlue, 1);
  EXPECT_EQ(active(), ":1A blue:1 default:0 ");

  const auto l3 = Fenna::make<L3::Intf::Status>("A");
  l3->vrfIs("blue");
  status->l3StatusIs(l3);
  EXPECT_EQ(active(), "blue:2A default:0 ");
  l3->vrfIs("red");
  EXPECT_EQ(active(), "blue:1 default:0 red:1A ");
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
