/*
 * Runs the DHCPv4 relay's server address state machine over in-memory directories and checks which
 * targets it derives for each interface. A test writes servers into the configuration and answers
 * into the resolution records, and the state machine is expected to react at once, so the checks
 * follow directly. Results are read from two places: the target counts in the interface directory,
 * and the outstanding name requests. All directories belong to the fixture and outlive the state
 * machine, which lets a test drop it, change its inputs and start it again.
 */
#include <gtest/gtest.h>

#include "DhcpRelay/v4/DhcpRelayServerIpSm.h"
#include "platform/runtime/Trace.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// Resumes one character past the last hit, so overlapping occurrences count too.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++found;
  return found;
}

struct ServerIpTest : testing::Test {
  ServerIpTest() { start(); }

  // Also called after a reset: the new state machine gets the same directories, so it sees
  // whatever they hold by then.
  void start() { sm.emplace(DhcpRelayServerIpSm::Inputs{config, requests, records, dir, own}); }

  /// "vrf address xcount" for each target.
  std::string targets(const Pelko::IntfId& intf) {
    std::string text;
    for (const auto& [target, count] : dir->drIntfServerIp(intf)->serverIp()) {
      text += fmt::format("{}{} {} x{}", text.empty() ? "" : ", ", target.vrf, target.ip, count);
    }
    return text;
  }

  const Pelko::IpAddr one{{{10, 0, 0, 1}}};
  const Pelko::IpAddr two{{{10, 0, 0, 2}}};
  Fenna::Ptr<ShadowConfig> config = Fenna::make<ShadowConfig>();
  Fenna::Ptr<Dinsel::ResolutionRequestDir> requests = Fenna::make<Dinsel::ResolutionRequestDir>();
  Fenna::Ptr<Dinsel::ResolutionRecordDir> records = Fenna::make<Dinsel::ResolutionRecordDir>();
  Fenna::Ptr<IntfServerIpDir> dir = Fenna::make<IntfServerIpDir>();
  Fenna::Ptr<Ip::Status> ipStatus = Fenna::make<Ip::Status>();
  // Members are initialised in declaration order, so `ipStatus` has to stay above this line. `sm`
  // stays last, so it is destroyed before the directories it was given.
  Fenna::Ptr<OwnAddresses> own = Fenna::make<OwnAddresses>(ipStatus, Fenna::make<Ip6::Status>());
  Vek::Owned<DhcpRelayServerIpSm> sm;
};

TEST_F(ServerIpTest, EachEntryCountsForEachAddressOfItsName) {
  const auto a = config->intfConfigIs("a");
  a->serverIpIs({.ip = one});
  a->serverHostnameIs({.hostname = "h"});
  const auto record = records->recordIs("h");
  record->ipAddressIs(one);
  config->intfConfigIs("b")->serverHostnameIs({.vrf = "red", .hostname = "h"});
  EXPECT_EQ(requests->request("h"), 2U);
  // Two entries yield the same address, the fixed one and the name's answer, hence x2 on one
  // target rather than two targets.
  EXPECT_EQ(targets("a"), "default 10.0.0.1 x2");
  EXPECT_EQ(targets("b"), "red 10.0.0.1 x1");

  record->ipAddressIs(two);
  record->ipAddressDel(one);
  EXPECT_EQ(targets("a"), "default 10.0.0.1 x1, default 10.0.0.2 x1");
  EXPECT_EQ(targets("b"), "red 10.0.0.2 x1");

  a->serverHostnameDelAll();
  EXPECT_EQ(targets("a"), "default 10.0.0.1 x1");
  config->intfConfigDel("b");
  EXPECT_FALSE(dir->drIntfServerIpHas("b"));
  EXPECT_TRUE(requests->request().empty());
}

TEST_F(ServerIpTest, ARestartKeepsNothingAndFollowsTheNameAgain) {
  const auto a = config->intfConfigIs("a");
  a->serverIpIs({.ip = one});
  a->serverHostnameIs({.hostname = "h"});
  records->recordIs("h")->ipAddressIs(one);
  sm.reset();
  EXPECT_TRUE(dir->drIntfServerIp().empty());
  EXPECT_TRUE(requests->request().empty());

  // The fixed entry goes while nothing runs. The x1 after the start can then only come from the
  // name's record, which kept its address.
  a->serverIpDelAll();
  start();
  EXPECT_EQ(targets("a"), "default 10.0.0.1 x1");
  records->record("h")->ipAddressDel(one);
  EXPECT_EQ(targets("a"), "");
}

TEST_F(ServerIpTest, AnAnswerLosesWhatNamesNoServerAndTheSwitchsOwnAddresses) {
  const auto l3 = Fenna::make<L3::Intf::Status>("Vlan10");
  l3->vrfIs("default");
  const auto vlan = ipStatus->ipIntfStatusIs("Vlan10");
  vlan->l3StatusIs(l3);
  vlan->activeAddrWithMaskIs(Testing::parse<Pelko::IpAddrWithMask>("10.0.10.1/24"));

  config->intfConfigIs("a")->serverHostnameIs({.hostname = "h"});
  const auto record = records->recordIs("h");
  const Testing::TemporaryDirectory traces;
  Zipmark::directoryIs(traces.path());
  Zipmark::initialize("Test-%d.qt", {1, 1});
  for (const char* answer :
       {"10.0.0.1", "0.0.0.0", "127.0.0.1", "255.255.255.255", "224.0.0.1", "10.0.10.1"}) {
    record->ipAddressIs(Testing::parse<Pelko::IpAddr>(answer));
  }
  Zipmark::close();
  // Six answers arrive and one survives; the trace must explain each of the other five exactly
  // once.
  EXPECT_EQ(targets("a"), "default 10.0.0.1 x1");
  const std::string ring = Zipmark::read();
  for (const char* unused :
       {"0.0.0.0, which is unspecified", "127.0.0.1, which is a loopback",
        "255.255.255.255, which is the limited broadcast", "224.0.0.1, which is an IPv4 multicast",
        "10.0.10.1, which is the switch's own address"}) {
    EXPECT_EQ(count(ring, fmt::format(" h answers {}", unused)), 1U) << unused;
  }

  // In another VRF, the address is not the switch's.
  config->intfConfigIs("b")->serverHostnameIs({.vrf = "red", .hostname = "h"});
  EXPECT_EQ(targets("b"), "red 10.0.0.1 x1");
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
