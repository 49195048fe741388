// A remote device scripted on a loopback socket, with the whole agent. When its connection ends,
// or it leaves the configuration, the copy of what it sent goes a slice at a time, and the bindings
// merged from it stay; when the whole exchange stops, what we publish goes so too.
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <numeric>

#include "DhcpRelay/delegation/BindingWatch.h"
#include "tests/unit/support/LoopbackPeer.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

constexpr U32 kBindings = 2000;

/// What the device publishes: kBindings on Vlan10, allotted at `time`.
std::string snapshot(double time) {
  std::string out = "snapshot\n";
  for (U32 index = 0; index < kBindings; ++index) {
    out += fmt::format(R"({{"intfStatus":{{"Vlan10":{{"prefixBinding":{{"2001:db8:{:x}::/48":{{)"
                       R"("duid":"0003000102{:08x}","addrAttrs":{{"clientAddr":"fe80::7",)"
                       R"("validLifeTime":3600,"allotmentTime":{}}}}}}}}}}}}})"
                       "\n",
                       index, index, time);
  }
  return out + "done\n";
}

struct RemoteDeviceTest : testing::Test, Testing::Rig {
  RemoteDeviceTest() {
    clock.utcOffset = 0;
    intfIs("Vlan10", {"fe80::ffff/64", "2001:db8:a::1/64"});
    configure(fmt::format(
        R"({{"intfConfig": {{"Vlan10": {{"serverIp6": [{{"ip": "2001:db8:f::2"}}],)"
        R"("route6Install": "pd"}}}}, "remoteDeviceConfig": {{"127.0.0.1": {{"port": {}}}}}}})",
        device.port));
    start();
  }

  /// One turn of the loop, in which the clock moves on only as it is read.
  static void turn() { Vek::activityManager().runOnce(0); }

  /// Accepts the relay's next connection and sends it the snapshot, a turn at a time.
  void publish(double time) {
    for (int turns = 0; !device.dialled(); ++turns) {
      ASSERT_LT(turns, 10'000) << "the relay does not connect";
      turn();
    }
    device.accept();
    const U32 before = deviceStatus().numUpdates();  // Of the connections before, if any.
    const std::string data = snapshot(time);
    std::string_view left = data;
    const auto done = [&] { return deviceStatus().numUpdates() == before + kBindings; };
    for (int turns = 0; !left.empty() || !done(); ++turns) {
      ASSERT_LT(turns, 100'000) << "the relay does not take the snapshot";
      const ssize_t sent =
          ::send(device.connection.get(), left.data(), left.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      left.remove_prefix(sent > 0 ? std::size_t(sent) : 0);
      turn();
    }
  }

  const RemoteDeviceStatus& deviceStatus() const {
    return *state().dhcpRelayStatus->remoteDeviceStatus(Testing::ip("127.0.0.1"));
  }

  /// The bindings that the relay holds, and those that it publishes, by source.
  std::string merged() const {
    const auto count = [](const auto& root) {
      std::map<std::string, U32> bySource;
      forEachBinding(root, [&](const auto&, const PrefixBinding& binding) {
        ++bySource[fmt::format("{}", binding.source())];
      });
      return fmt::format("{}", bySource);
    };
    return count(*state().dhcpRelayStatus) + ", " + count(*state().quonSyncDhcpRelayStatus);
  }
  /// The same, each binding whole.
  std::string mergedWhole() const {
    return whole(*state().dhcpRelayStatus) + whole(*state().quonSyncDhcpRelayStatus);
  }
  template <class Root>
  static std::string whole(const Root& root) {
    std::string out;
    forEachBinding(root, [&](const auto& intf, const PrefixBinding& binding) {
      out += fmt::format("{} {} {} {} {}\n", intf, binding.prefix(), Vek::toHex(binding.duid()),
                         binding.addrAttrs(), binding.source());
    });
    return out;
  }
  std::size_t published() const {
    std::size_t count = 0;
    forEachBinding(*state().quonSyncDhcpRelayStatus, [&](const auto&, const auto&) { ++count; });
    return count;
  }

  /// As a state document is applied, without running the loop.
  void setNow(const std::string& document) { Vaultra::StateDocument(document).applyTo(*em); }
  void configureNow(const std::string& devices) {
    setNow(R"({"ip/helper/dhcprelay/config": {"remoteDeviceConfig": )" + devices + "}}");
  }

  /// Runs the loop a turn at a time until nothing has been freed for a while, and gives what each
  /// turn that freed anything freed.
  static std::vector<std::size_t> freedByTurn() {
    std::vector<std::size_t> freed;
    for (int quiet = 0; quiet < 100; ++quiet) {
      const std::size_t before = Fenna::Node::liveCount();
      turn();
      if (Fenna::Node::liveCount() < before) {
        freed.push_back(before - Fenna::Node::liveCount());
        quiet = 0;
      }
    }
    return freed;
  }

  /// What the copy held, and more, went over many turns, none of which freed a large part of it.
  static void expectFreedInSlices(const std::vector<std::size_t>& freed) {
    const std::size_t total = std::accumulate(freed.begin(), freed.end(), std::size_t{0});
    EXPECT_GT(total, kBindings);
    EXPECT_GT(freed.size(), 20U);
    EXPECT_LT(*std::max_element(freed.begin(), freed.end()), total / 10);
  }

  Testing::LoopbackPeer device;
};

TEST_F(RemoteDeviceTest, TheCopyOfAConnectionThatEndsGoesInSlicesAndOneAtATime) {
  publish(1000);
  EXPECT_EQ(merged(), R"({"remote": 2000}, {"remote": 2000})");
  const std::size_t connected = Fenna::Node::liveCount();

  // A reading of the clock takes a millisecond: a time slice is ten of them.
  clock.readingTakes = 0.001;
  device.connection = {};
  turn();
  EXPECT_EQ(deviceStatus().connStatus(), "connection error");
  EXPECT_GT(Fenna::Node::liveCount(), connected - kBindings / 10);

  // The relay connects again meanwhile, and takes the next copy whole.
  publish(1001);
  EXPECT_EQ(deviceStatus().connStatus(), "successful");
  EXPECT_EQ(merged(), R"({"remote": 2000}, {"remote": 2000})");
  const std::string mergedSecond = mergedWhole();
  EXPECT_TRUE(mergedSecond.find("1001") != std::string::npos);
  ASSERT_GT(Fenna::Node::liveCount(), connected + kBindings / 2) << "the first copy is gone";

  // The copy that goes next finishes the one before at once: no more than one waits.
  device.connection = {};
  turn();
  EXPECT_LT(Fenna::Node::liveCount(), connected + kBindings / 2);
  expectFreedInSlices(freedByTurn());
  EXPECT_TRUE(mergedWhole() == mergedSecond);
  EXPECT_EQ(deviceStatus().numUpdates(), 2 * kBindings);
  EXPECT_EQ(deviceStatus().bindingsRefused(), 0U);
}

TEST_F(RemoteDeviceTest, TheCopyOfADeviceThatLeavesTheConfigurationGoesInSlices) {
  // Another device keeps the exchange going.
  configure(R"({"remoteDeviceConfig": {"127.0.0.2": {"port": 9}}})");
  publish(1000);
  EXPECT_EQ(merged(), R"({"remote": 2000}, {"remote": 2000})");
  const std::string mergedFirst = mergedWhole();

  clock.readingTakes = 0.001;
  configureNow(R"({"127.0.0.1": null})");
  const std::vector<std::size_t> freed = freedByTurn();
  expectFreedInSlices(freed);
  EXPECT_TRUE(mergedWhole() == mergedFirst);
  EXPECT_FALSE(state().dhcpRelayStatus->remoteDeviceStatusHas(Testing::ip("127.0.0.1")));
}

/// A way to stop the whole exchange, and to start it again.
struct Stop {
  const char* name;
  void (*stop)(RemoteDeviceTest&);
  void (*start)(RemoteDeviceTest&);
};

struct ExchangeStopTest : RemoteDeviceTest, testing::WithParamInterface<Stop> {};

TEST_P(ExchangeStopTest, GoesInSlicesAndTheExchangeMayStartAgainMeanwhile) {
  publish(1000);
  clock.readingTakes = 0.001;
  GetParam().stop(*this);
  EXPECT_FALSE(state().dhcpRelayStatus->localSyncStatus());
  EXPECT_FALSE(state().dhcpRelayStatus->remoteDeviceStatusHas(Testing::ip("127.0.0.1")));
  turn();
  turn();
  EXPECT_EQ(published(), kBindings) << "what we publish went with the exchange, in one turn";

  // Started again before all has gone, it starts afresh: its merge publishes all that we hold.
  GetParam().start(*this);
  EXPECT_EQ(merged(), R"({"remote": 2000}, {"remote": 2000})");
  publish(1001);
  EXPECT_EQ(deviceStatus().connStatus(), "successful");
  EXPECT_EQ(deviceStatus().numUpdates(), kBindings);
  EXPECT_TRUE(whole(*state().quonSyncDhcpRelayStatus).find("1001") != std::string::npos);
  const std::string ours = whole(*state().dhcpRelayStatus);
  EXPECT_EQ(merged(), R"({"remote": 2000}, {"remote": 2000})");

  // What is left of the first copy goes on meanwhile; the next would finish it at once.
  freedByTurn();

  // The copy, the merge's watch of it and what we publish go over many turns; what we hold stays.
  const std::size_t exchanging = Fenna::Node::liveCount();
  GetParam().stop(*this);
  EXPECT_GT(Fenna::Node::liveCount(), exchanging - kBindings / 10);
  expectFreedInSlices(freedByTurn());
  EXPECT_EQ(published(), 0U);
  EXPECT_TRUE(whole(*state().dhcpRelayStatus) == ours);
  EXPECT_EQ(merged(), R"({"remote": 2000}, {})");
}

void mlagIs(RemoteDeviceTest& test, const char* state) {
  test.setNow(fmt::format(R"({{"mlag/status": {{"mlagState": "{}"}}}})", state));
}

INSTANTIATE_TEST_SUITE_P(
    , ExchangeStopTest,
    testing::Values(Stop{
                        "TheLastDeviceLeaves",
                        [](RemoteDeviceTest& test) { test.configureNow(R"({"127.0.0.1": null})"); },
                        [](RemoteDeviceTest& test) {
                          test.configureNow(
                              fmt::format(R"({{"127.0.0.1": {{"port": {}}}}})", test.device.port));
                        }},
                    Stop{"MlagHoldsItBack", [](RemoteDeviceTest& test) { mlagIs(test, "active"); },
                         [](RemoteDeviceTest& test) { mlagIs(test, "inactive"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
