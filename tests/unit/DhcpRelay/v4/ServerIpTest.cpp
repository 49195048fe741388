#include <gtest/gtest.h>

#include "DhcpRelay/v4/DhcpRelayServerIpSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

struct ServerIpTest : testing::Test {
  ServerIpTest() { start(); }

  void start() { sm.emplace(DhcpRelayServerIpSm::Inputs{config, requests, records, dir}); }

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

  a->serverIpDelAll();
  start();
  EXPECT_EQ(targets("a"), "default 10.0.0.1 x1");
  records->record("h")->ipAddressDel(one);
  EXPECT_EQ(targets("a"), "");
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
