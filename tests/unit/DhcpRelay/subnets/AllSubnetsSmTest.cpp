/*
 * Checks which relay gateway a DHCP client is given as it retries on an interface with several
 * subnets, for IPv4 and IPv6. The fixture owns the configuration, interface status and counters
 * and hands them to the root, so a test changes those inputs and then looks at what the root made
 * of them. Gateways come back as strings with one subnet digit for each request: 1112 means three
 * requests through subnet 1 and a fourth through subnet 2. The typed tests come first, followed by
 * those that apply to one family.
 */
#include <gmock/gmock.h>

#include "DhcpRelay/subnets/AllSubnetsSm.h"
#include "tests/unit/support/FakeClock.h"

namespace Ip::Helper::DhcpRelay {
namespace {

const Pelko::IntfId kIntf = "Vlan10";

/// An interface with a server and the feature on, but no address yet.
template <class Family>
class SubnetsTest : public testing::Test {
 protected:
  using Addr = typename Family::Addr;
  using Gateway = typename Subnets<Family>::Gateway;

  SubnetsTest() {
    setting().is(SmartRelayEnabled::on);
    addServer();
    root.emplace(typename AllSubnetsSm<Family>::Inputs{config, ipStatus, counters,
                                                       Fenna::make<Moro::TimerWheel>(1000U)});
  }

  static Gateway address(std::string_view text) { return Gateway::parse(text).value(); }
  /// The interface's address in the n-th subnet.
  static Gateway nth(int n) {
    // The subnet number is also the digit in the result strings, so n has to stay within 1 to 9.
    return address(kIsV4<Family> ? fmt::format("10.0.{}.1/24", n)
                                 : fmt::format("2001:db8:{}::1/64", n));
  }
  static auto client(U8 number) {
    const Pelko::EthAddr mac{{{2, 0, 0, 0, 0, number}}};
    if constexpr (kIsV4<Family>) {
      return mac;
    } else {
      return Dhcp6DuidMacBindingKey{.duid = {.duidType = DhcpLib::kDuidLl, .llAddr = mac}};
    }
  }

  auto& setting() { return (*config->intfConfigIs(kIntf)).*Subnets<Family>::setting; }
  auto status() { return ((*ipStatus).*Layer3<Family>::intfStatus).is(kIntf); }
  // Null while the interface lacks a condition for a machine. A change may destroy the machine, so
  // tests ask again instead of keeping the pointer.
  auto* sm() { return root->smartRelaySm(kIntf); }
  U32 hosts() { return ((*counters).*Subnets<Family>::numHosts).get(); }
  void maxHostsIs(U32 max) { ((*counters).*Subnets<Family>::numHostsMax).is(max); }

  void addServer() {
    if constexpr (kIsV4<Family>) {
      config->intfConfigIs(kIntf)->serverHostnameIs({.hostname = "dhcp.example.net"});
    } else {
      config->intfConfigIs(kIntf)->serverIp6Is({.ip = nth(9).address}, {});
    }
  }
  /// In DHCPv4 the first address is the primary one.
  void add(const Gateway& added) {
    if constexpr (!kIsV4<Family>) {
      status()->addrIs(added, {});
    } else if (status()->activeAddrWithMask() == Gateway{}) {
      status()->activeAddrWithMaskIs(added);
    } else {
      status()->activeSecondaryWithMaskIs(added);
    }
  }
  void addSubnets(std::initializer_list<int> numbers) {
    for (const int n : numbers) add(nth(n));
  }
  // Deletes from the collection of addresses. The IPv4 primary address is held apart from it, so
  // an address that is also the primary survives as such.
  void remove(const Gateway& removed) { ((*status()).*Subnets<Family>::addresses).del(removed); }

  /// The subnet number of each of the next requests' gateways; '-' for the zero gateway.
  template <class Request>
  static std::string subnetsOf(int requests, Request request) {
    std::string numbers;
    while (requests-- > 0) {
      const Gateway gateway = request();
      // Addresses are compared without their prefix length, so a gateway whose length changes
      // keeps its digit. A question mark is a non-zero gateway outside the nine subnets.
      char number = gateway == Gateway{} ? '-' : '?';
      for (int n = 1; n <= 9; ++n) {
        if (gateway.address == nth(n).address) number = char('0' + n);
      }
      numbers += number;
    }
    return numbers;
  }
  std::string discover(U8 who, int requests = 1) {
    return subnetsOf(requests, [&] { return sm()->getGatewayIpForDiscoverPkt(client(who)); });
  }
  std::string match(std::string_view host) {
    return sm()->getLongestMatchingPrefix(Addr::parse(host).value()).stringValue();
  }

  Testing::FakeClock clock;
  Fenna::Ptr<ShadowConfig> config = Fenna::make<ShadowConfig>();
  Fenna::Ptr<typename Layer3<Family>::Status> ipStatus =
      Fenna::make<typename Layer3<Family>::Status>();
  Fenna::Ptr<CounterStatus> counters = Fenna::make<CounterStatus>();
  Vek::Owned<AllSubnetsSm<Family>> root;
};

using Families = testing::Types<IPv4, IPv6>;
TYPED_TEST_SUITE(SubnetsTest, Families);

TYPED_TEST(SubnetsTest, InterfaceSettingOverridesTheGlobalOne) {
  using enum SmartRelayEnabled;
  this->addSubnets({1, 2});
  for (const auto& [own, globallyOn, expected] : {std::tuple{global, false, false},
                                                  {global, true, true},
                                                  {off, true, false},
                                                  {on, false, true}}) {
    this->setting().is(own);
    ((*this->config).*Subnets<TypeParam>::globalSetting).is(globallyOn);
    EXPECT_EQ(this->sm() != nullptr, expected) << Vek::toText(own) << ", " << globallyOn;
  }
}

TYPED_TEST(SubnetsTest, MachineAndItsClientsGoWithAnyOfTheirConditions) {
  auto& intfs = (*this->ipStatus).*Layer3<TypeParam>::intfStatus;
  const std::map<std::string, std::function<void()>> losses{
      {"second address", [&] { this->remove(this->nth(2)); }},
      {"status", [&] { intfs.del(kIntf); }},
      {"configuration", [&] { this->config->intfConfigDel(kIntf); }},
      {"servers",
       [&] {
         this->config->intfConfig(kIntf)->serverHostnameDelAll();
         this->config->intfConfig(kIntf)->serverIp6DelAll();
       }},
  };
  for (const auto& [name, lose] : losses) {
    SCOPED_TRACE(name);
    // A round may have lost its status, configuration or servers, so each one starts by clearing
    // the old addresses and building up all the conditions again.
    intfs.del(kIntf);
    this->setting().is(SmartRelayEnabled::on);
    this->addServer();
    this->addSubnets({1, 2});
    ASSERT_TRUE(this->sm());
    EXPECT_EQ(this->discover(1) + this->discover(2), "11");
    EXPECT_EQ(this->hosts(), 2U);
    lose();
    EXPECT_FALSE(this->sm());
    EXPECT_EQ(this->hosts(), 0U);
  }
}

TYPED_TEST(SubnetsTest, EachClientMovesOnAfterThreeRequestsUntilItIsAnswered) {
  this->addSubnets({1, 3});
  EXPECT_EQ(this->discover(1, 2), "11");
  this->addSubnets({2});
  EXPECT_EQ(this->discover(2, 4), "1112");
  // Client 1 has used two of its three requests through subnet 1, which leaves 1, 222, 333, 111,
  // 22. Subnet 2 was added last but takes its turn between 1 and 3.
  EXPECT_EQ(this->discover(1, 12), "122233311122");

  EXPECT_TRUE(this->sm()->dsrClientStateDel(this->client(1)));
  EXPECT_FALSE(this->sm()->dsrClientStateDel(this->client(1)));
  EXPECT_EQ(this->hosts(), 1U);
  EXPECT_EQ(this->discover(1, 4), "1112");
}

TYPED_TEST(SubnetsTest, GatewayMovesTwiceWhenTheCountWraps) {
  this->addSubnets({1, 2, 3});
  // Requests 253 to 255 are the 85th group of three and use subnet 1, as (85 - 1) % 3 = 0. Request
  // 256 moves on to subnet 2 as usual. Request 257, after the wrap, moves on once more, so subnet
  // 2 gets one request instead of three.
  EXPECT_THAT(this->discover(1, 260), testing::EndsWith("333"
                                                        "111"
                                                        "2"
                                                        "333"
                                                        "1"));
}

TYPED_TEST(SubnetsTest, ClientLeavesARemovedAddressAtOnce) {
  this->addSubnets({1, 2, 3});
  EXPECT_EQ(this->discover(1, 4), "1112");
  this->remove(this->nth(2));
  // The client goes on to subnet 3 with a new count of three, not back to subnet 1.
  EXPECT_EQ(this->discover(1, 4), "3331");
}

TYPED_TEST(SubnetsTest, HostsAreBoundedAndExpireWhenSilent) {
  this->addSubnets({1, 2});
  this->maxHostsIs(2);
  EXPECT_EQ(this->discover(1), "1");
  EXPECT_EQ(this->discover(2, 3), "111");
  EXPECT_EQ(this->discover(3, 2), "--");

  this->clock.advance(599);
  // This request keeps client 2 alive. Two ticks later client 1 has been silent for 601 and
  // expires alone, which frees a place for client 3.
  EXPECT_EQ(this->discover(2), "2");
  EXPECT_EQ(this->hosts(), 2U);
  this->clock.advance(2);
  EXPECT_EQ(this->hosts(), 1U);
  EXPECT_EQ(this->discover(2), "2");
  EXPECT_EQ(this->discover(3), "1");
}

using SmartRelayTest = SubnetsTest<IPv4>;

TEST_F(SmartRelayTest, RequestedAddressSelectsTheMostSpecificSubnet) {
  for (const char* text : {"10.0.0.1/16", "10.0.1.1/24", "10.0.1.2/24", "10.9.0.1/24"}) {
    add(address(text));
  }
  EXPECT_EQ(match("10.0.1.7"), "10.0.1.1/24");
  EXPECT_EQ(match("10.0.2.7"), "10.0.0.1/16");
  EXPECT_EQ(match("192.168.0.7"), "0.0.0.0/0");

  remove(address("10.0.1.1/24"));
  status()->activeSecondaryWithMaskIs(address("10.0.1.3/24"), false);
  EXPECT_EQ(match("10.0.1.7"), "10.0.1.2/24");
  status()->activeSecondaryWithMaskIs(address("10.0.1.2/24"), false);
  EXPECT_EQ(match("10.0.1.7"), "10.0.0.1/16");

  status()->activeAddrWithMaskIs({});
  EXPECT_EQ(match("10.0.1.7"), "0.0.0.0/0");
  EXPECT_EQ(sm()->lastPrimaryAddr(), address("10.0.0.1/16"));
}

TEST_F(SmartRelayTest, SwappingPrimaryAndSecondaryKeepsBothSubnets) {
  addSubnets({1, 2});
  // The swap arrives in steps, so one address is briefly held as both primary and secondary: first
  // subnet 1, then subnet 2. Removing the secondary entry must not lose subnet 2, which as the new
  // primary now has the first turn.
  status()->activeSecondaryWithMaskIs(nth(1));
  status()->activeAddrWithMaskIs(nth(2));
  remove(nth(2));
  EXPECT_EQ(match("10.0.1.7"), "10.0.1.1/24");
  EXPECT_EQ(match("10.0.2.7"), "10.0.2.1/24");
  EXPECT_EQ(discover(1, 7), "2221112");
}

class AllSubnetsTest : public SubnetsTest<IPv6> {
 protected:
  std::string renew(U8 who, std::string_view iaAddr, int requests = 1) {
    const Addr named = Addr::parse(iaAddr).value();
    return subnetsOf(requests, [&] { return sm()->getGatewayIpForRenewPkt(client(who), named); });
  }
};

TEST_F(AllSubnetsTest, LinkLocalAddressesAreNeverOffered) {
  add(address("fe80::1/64"));
  addSubnets({2});
  EXPECT_FALSE(sm());
  addSubnets({1});
  EXPECT_EQ(discover(1, 7), "1112221");
  EXPECT_EQ(match("fe80::7"), "::/0");
}

TEST_F(AllSubnetsTest, AddressKeepsItsTurnWhenItsNewLengthIsReportedFirst) {
  addSubnets({1, 2});
  EXPECT_EQ(discover(1, 4), "1112");
  add(address("2001:db8:2::1/56"));
  remove(nth(2));
  // The address itself is never missing, as the /56 comes before the /64 goes. The client stays
  // with it, but its count starts again, hence three more requests before subnet 1.
  EXPECT_EQ(discover(1, 9), "222111222");
  EXPECT_EQ(match("2001:db8:2::7"), "2001:db8:2::1/56");
}

TEST_F(AllSubnetsTest, RenewingClientWalksTheSubnetsThatHoldItsAddress) {
  addSubnets({1, 4});
  add(address("2001:db8:2::1/44"));
  add(address("2001:db8:3::1/32"));
  // The /64, the /44 and the /32 hold the client's address and take turns in that order, longest
  // prefix first. Subnet 4 does not hold it and is skipped.
  EXPECT_EQ(renew(1, "2001:db8:1::50", 11), "11122233311");

  // A new address starts afresh and is not counted; one in no subnet counts like the old one.
  EXPECT_EQ(renew(1, "2001:db8:4::50", 5), "44442");
  // Subnet 2 has had one request, so two are left there, then three through subnet 3, then back to
  // 4.
  EXPECT_EQ(renew(1, "2001:dead::50", 6), "223334");
}

TEST_F(AllSubnetsTest, RenewingClientKeepsItsGatewayWhenItsSubnetIsGone) {
  addSubnets({1, 2, 3});
  EXPECT_EQ(renew(1, "2001:db8:2::50", 4), "2222");
  remove(nth(2));
  // A discovering client would have left the removed address at once.
  EXPECT_EQ(renew(1, "2001:db8:2::50", 4), "2222");
}

TEST_F(AllSubnetsTest, ADuidBeyondTheStandardsLengthGetsNoState) {
  addSubnets({1, 2});
  Dhcp6DuidMacBindingKey key{.duid = {.duidType = DhcpLib::kDuidEn, .entId = Fenna::Bytes(125)}};
  EXPECT_EQ(sm()->getGatewayIpForDiscoverPkt(key), Gateway{});
  EXPECT_EQ(sm()->getGatewayIpForRenewPkt(key, nth(2).address), Gateway{});
  EXPECT_EQ(hosts(), 0U);
  key.duid.entId.pop_back();
  EXPECT_EQ(sm()->getGatewayIpForDiscoverPkt(key), nth(1));
}

TEST_F(AllSubnetsTest, RenewStateIsAHostOfItsOwnThatNoReplyEnds) {
  addSubnets({1, 2});
  maxHostsIs(2);
  EXPECT_EQ(renew(1, "::") + renew(1, "2001:dead::50"), "--");
  EXPECT_EQ(hosts(), 0U);

  // The discover state and the renew state of client 1 take both places, so client 2 is turned
  // away.
  EXPECT_EQ(discover(1) + renew(1, "2001:db8:2::50"), "12");
  EXPECT_EQ(renew(2, "2001:db8:2::51"), "-");
  // This ends the discover state; the renew state stays until it expires.
  sm()->dsrClientStateDel(client(1));
  EXPECT_EQ(hosts(), 1U);
  clock.advance(601);
  EXPECT_EQ(hosts(), 0U);

  renew(2, "2001:db8:2::51");
  // Destroying the root gives back the places of clients it still held.
  root.reset();
  EXPECT_EQ(hosts(), 0U);
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
