// Bindings and their routes, through the whole agent: messages in, status and route inputs out.
#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include "DhcpRelay/delegation/Delegations.h"
#include "platform/dhcp/Dhcp6Message.h"
#include "platform/services/Journal.h"
#include "tests/unit/DhcpRelay/v6/Dhcp6Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using namespace Testing::Dhcp6;
using Testing::Dhcp6::operator+;
using testing::ElementsAre, testing::IsEmpty;
using Testing::ip, Testing::parse;
using Lines = std::vector<std::string>;

constexpr const char* kP1 = "2001:db8:100::/56";
constexpr const char* kP2 = "2001:db8:200::/56";
// Leased as a single address, so its binding and its route are a /128.
constexpr const char* kHost = "2001:db8:a::100";
constexpr U8 kDecline = 9, kInformationRequest = 11;

// Network byte order: 100 becomes 0, 0, 0, 100.
Bytes u32(U32 n) { return {U8(n >> 24), U8(n >> 16), U8(n >> 8), U8(n)}; }
// An IA Prefix option: preferred lifetime 0, the valid lifetime, the prefix length and 16 bytes of
// address, 25 bytes in all. The text must contain a slash.
Bytes iaPrefix(std::string_view prefix, U32 lifetime) {
  const auto slash = prefix.find('/');
  // Not checked against 128, so that a test can send a length such as 129.
  const auto length = U8(std::stoi(std::string(prefix.substr(slash + 1))));
  return option(26, u32(0) + u32(lifetime) + Bytes{length} + addr(prefix.substr(0, slash)));
}
// The 12 bytes before the leases are the IAID, 7 throughout, and T1 and T2, both 0. The 7 turns up
// again in the attributes of a binding.
Bytes ia(U8 code, const Bytes& leases) { return option(code, u32(7) + u32(0) + u32(0) + leases); }
Bytes pd(std::string_view prefix, U32 lifetime = 100) { return ia(25, iaPrefix(prefix, lifetime)); }
// An IA Address option holds the address first and then the lifetimes, here 0 preferred and 100
// valid.
Bytes na(std::string_view host) { return ia(3, option(5, addr(host) + u32(0) + u32(100))); }
// A DUID of type 3, made from a link-layer address whose last byte tells the clients apart.
Bytes duid(U8 client) { return {0, 3, 0, 1, 2, 0, 0, 0, 0, client}; }
Bytes clientId(U8 client) { return option(1, duid(client)); }
// The Relay Message is the first option after the 34-byte relay header, so its length field begins
// at byte 36. The tests that falsify that length count on this.
Bytes envelope(U8 type, std::string_view peer, const Bytes& inner) {
  return relayMessage(type, 0, "2001:db8:a::1", option(9, inner), peer);
}
std::string linkLocal(U8 client) { return fmt::format("fe80::{}", client); }

// Runs the agent with an uplink towards the server and two client interfaces. It is already
// started when a test begins; a test that needs a change during downtime wraps it in crash() and
// start().
struct BindingsTest : testing::Test, Testing::Rig {
  BindingsTest() {
    uplink = intfIs("Ethernet9", {"2001:db8:f::1/64"});
    for (const char* intf : {"Vlan10", "Vlan20"}) {
      moveTo(intf, "default");
      serve(intf);
    }
    start();
  }

  void moveTo(const char* intf, const L3::VrfName& vrf) {
    // The digits after "Vlan" become part of the subnet: Vlan10 has 2001:db8:10::1/64.
    intfIs(intf, {"fe80::ffff/64", fmt::format("2001:db8:{}::1/64", intf + 4)}, vrf);
    // fromClient() looks the VRF up here, so an interface must have come through moveTo() before a
    // client can speak on it.
    vrfOf[intf] = vrf;
  }
  void configureIntf(std::string_view intf, std::string_view patch) {
    configure(fmt::format(R"({{"intfConfig": {{"{}": {}}}}})", intf, patch));
  }
  void serve(std::string_view intf) {
    configureIntf(intf, R"({"serverIp6": [{"ip": "2001:db8:f::2"}], "route6Install": "all"})");
  }

  /// Returns the Relay-Forward, if one went out.
  Bytes fromClient(const char* intf, std::string_view source, const Bytes& bytes) {
    // Discards what earlier messages sent, so that the result belongs to this one.
    network.takeDatagrams();
    network.receive(
        {vrfIs(vrfOf.at(intf)), link(intf).device.ifIndex, ip(source), ip("ff02::1:2"), 547},
        bytes);
    // Lets the work that is due now run without moving the time.
    clock.advance(0);
    const auto sent = network.takeDatagrams();
    return sent.empty() ? Bytes{} : sent[0].payload;
  }
  void fromServer(const char* intf, std::string_view peer, const Bytes& inner) {
    // A throwaway request from the same peer makes the relay produce its own Interface-Id for this
    // interface, which the server's answer has to carry back. The interface must therefore be
    // relaying, or there is no Relay-Forward to read it from.
    const Bytes forward = fromClient(intf, peer, message(kInformationRequest, {}));
    const auto id = DhcpLib::Dhcp6Message::parse(forward).value().options().find(
        DhcpLib::Dhcp6OptType::interfaceId);
    // Arrives on the uplink from the server's address. The Interface-Id follows the Relay Message
    // inside the same envelope.
    network.receive({"default", uplink, ip("2001:db8:f::2"), ip("2001:db8:f::1"), 547},
                    envelope(13, peer, inner) + Bytes(id->bytes().begin(), id->bytes().end()));
    clock.advance(0);
  }
  void delegate(const char* intf, U8 client, const Bytes& ias) {
    fromServer(intf, linkLocal(client), message(kReply, clientId(client) + ias));
  }

  /// A crash that takes the state database with it.
  void reboot() {
    crash();
    for (const auto& info : Vaultra::statePaths()) {
      // Paths with another writer, such as the peer's status, keep their contents.
      if (info.writer != Vaultra::Writer::agent) continue;
      ASSERT_FALSE(Vaultra::replayJournal(fmt::format("{} null\n", info.path), *em));
    }
  }

  void peerIs(std::string_view patch) {
    set(fmt::format(R"({{"ip/helper/dhcprelay/mlagStatus": {}}})", patch));
  }
  // With null as the binding, the peer withdraws that prefix.
  void peerPatch(const char* intf, std::string_view prefix, std::string_view binding) {
    peerIs(fmt::format(R"({{"intfStatus": {{"{}": {{"prefixBinding": {{"{}": {}}}}}}}}})", intf,
                       prefix, binding));
  }
  /// The peer knows every client as fe80::99, so that a route shows whose binding it follows.
  void peerBinds(const char* intf, std::string_view prefix, U8 client, double age = 0,
                 const char* vrf = "default") {
    // The age counts back from the present: 50 means allotted 50 s ago, and a negative age lies in
    // the future, which makes the peer's binding the newer one.
    peerPatch(intf, prefix,
              fmt::format(R"({{"duid": "{}", "addrAttrs": {{"clientAddr": "fe80::99",
                               "validLifeTime": 100, "allotmentTime": {}, "vrfName": "{}"}}}})",
                          Vek::toHex(duid(client)), clock.utc() - age, vrf));
  }

  Fenna::Ptr<Status> status() const { return entity<Status>("ip/helper/dhcprelay/status"); }
  // Reads the binding through the status of its interface, which must exist.
  Fenna::Ptr<PrefixBinding> binding(const char* intf, std::string_view prefix) const {
    return status()->intfStatus(intf)->prefixBinding(parse<Pelko::Ip6Prefix>(prefix));
  }
  Lines bindings() const {
    Lines lines;
    for (const auto& [intf, member] : status()->intfStatus()) {
      for (const auto& prefix : member->prefixBinding().keys()) lines.push_back(at(prefix, intf));
    }
    return lines;
  }
  Fenna::Ptr<Routing::RouteInput> routeInput(const char* vrf = "default") const {
    return entity<Vek::Dir<Routing::VrfRouteInputs>>("routing6/vrf/input")
        ->entity(vrf)
        ->entity("dhcp");
  }
  Lines routes(const char* vrf = "default") const {
    Lines lines;
    // In the order of the container, by prefix, so the expected lists must name routes in
    // ascending order.
    for (const auto& [prefix, next] : routeInput(vrf)->route()) {
      lines.push_back(via(prefix, next.hop, next.intfId));
    }
    return lines;
  }
  std::string basis(const char* intf) const {
    // The VRF that is published for the interface to other devices, or "none" if it has no entry.
    const auto entry = state().quonSyncDhcpRelayStatus->syncIntfVrfBasis(intf);
    return entry ? entry->vrfName().stringValue() : "none";
  }
  static std::string at(const auto& prefix, const auto& intf) {
    return fmt::format("{} on {}", prefix, intf);
  }
  // A next hop without an interface ends in a bare percent sign, as in "via 2001:db8:10::2%".
  static std::string via(const auto& prefix, const auto& hop, const auto& intf) {
    return fmt::format("{} via {}%{}", prefix, hop, intf);
  }

  /// The changes of the relay's status from now on.
  Lines changes;
  // A second record() replaces the listener but keeps the changes gathered so far.
  std::optional<Vek::ChangeStream::Listener> recorder;
  void record(std::string_view path = "ip/helper/dhcprelay/status") {
    recorder.emplace(em->changes(path), [this](auto change) { changes.emplace_back(change); });
  }
  // A release is told to other devices by a binding that is marked for immediate sync. Expiry and
  // replacement are not, and the tests count on that difference.
  std::ptrdiff_t releasesAnnounced() const {
    return std::ranges::count_if(changes, [](const std::string& change) {
      return change.find(R"("immediateSync":true)") != std::string::npos;
    });
  }

  U32 uplink = 0;
  std::map<std::string, L3::VrfName> vrfOf;
};

TEST_F(BindingsTest, ReplyBindsRenewalExtendsAndExpiryRemoves) {
  // Two leases in one Reply: one that runs out after 100 s, and one with the infinite lifetime.
  delegate("Vlan10", 1, pd(kP1) + pd(kP2, 0xffffffff));
  EXPECT_EQ(binding("Vlan10", kP1)->duid(), duid(1));
  EXPECT_EQ(binding("Vlan10", kP1)->addrAttrs(),
            (PrefixBindingAttrs{parse<Pelko::Ip6Addr>("fe80::1"), 7, 100, clock.utc()}));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"), via(kP2, "fe80::1", "Vlan10")));
  EXPECT_THAT(get("routing6/vrf/input"),
              testing::HasSubstr(R"("routingProto":16,"defaultPreference":19,)"
                                 R"("showIpRouteKey":"DH","redistributeName":"dhcp")"));

  // The renewal at 60 s moves the expiry from 100 s to 160 s: the route is still there at 159 s
  // and gone at 161 s.
  clock.advance(60);
  // Listens to the routes alone; the status does change, since the renewal writes a new allotment
  // time.
  record("routing6/vrf/input");
  delegate("Vlan10", 1, pd(kP1));
  clock.advance(99);
  EXPECT_THAT(changes, IsEmpty()) << "a renewal leaves the route alone";
  // Listens to the status from here, to see that the expiry is not announced as a release.
  record();
  clock.advance(2);
  EXPECT_THAT(routes(), ElementsAre(via(kP2, "fe80::1", "Vlan10")));
  EXPECT_EQ(releasesAnnounced(), 0);
  // More seconds than 0xffffffff, so a lifetime that was counted down as a plain number would have
  // run out by now.
  clock.advance(5e9);
  EXPECT_THAT(bindings(), ElementsAre(at(kP2, "Vlan10")));
}

// Other devices tell the bindings that a device allotted from the copies that it passes on.
TEST_F(BindingsTest, ACopyThatTheRelayRenewsBecomesItsOwn) {
  delegate("Vlan10", 1, pd(kP1));
  binding("Vlan10", kP1)->sourceIs(Source::remote);  // As a remote device's copy is written.
  clock.advance(10);
  delegate("Vlan10", 1, pd(kP1));
  EXPECT_EQ(binding("Vlan10", kP1)->source(), Source::local);
  EXPECT_EQ(binding("Vlan10", kP1)->addrAttrs().allotmentTime, clock.utc());
}

TEST_F(BindingsTest, OnlySoundLeasesOfAReplyCount) {
  Bytes overrunning = iaPrefix(kP2, 100);
  // Bytes 2 and 3 of an option are its length. The lease now claims 29 bytes where 25 follow, four
  // more than its IA holds.
  overrunning[3] += 4;
  Bytes lying = pd(kP2);
  // The high byte of the length, so that the IA claims more than 65,000 bytes.
  lying[2] = 0xff;
  Bytes lyingEnvelope = envelope(13, "fe80::2", message(kReply, pd(kP1)));
  // The high byte of the Relay Message's length, after the 34-byte header and the two bytes of the
  // option's code.
  lyingEnvelope[36] = 0xff;
  const struct {
    const char* name;
    Bytes inner;
    Lines expected;
  } cases[] = {
      {"Advertise", message(kAdvertise, pd(kP1)), {}},
      {"lifetime 0", message(kReply, pd(kP1, 0)), {}},
      {"no Client Identifier", message(kReply, pd(kP1)), {kP1}},
      {"short DUID-LLT", message(kReply, option(1, {0, 1, 0, 1, 9}) + pd(kP1)), {kP1}},
      {"two envelopes", envelope(13, "fe80::2", message(kReply, pd(kP1))) + pd(kP2), {kP1}},
      {"short IA_PD", message(kReply, option(25, u32(7)) + ia(25, {}) + pd(kP1)), {kP1}},
      {"prefix in an IA_NA", message(kReply, ia(3, iaPrefix(kP2, 100))), {}},
      {"lease overruns its IA", message(kReply, ia(25, overrunning) + pd(kP1)), {kP1}},
      {"IA_PD overruns the Reply", message(kReply, pd(kP1) + lying), {}},
      {"Relay Message overruns its envelope", lyingEnvelope, {}},
      {"invalid prefixes",
       message(kReply, ia(25, iaPrefix("2001:db8::1/64", 100) + iaPrefix("2001:db8::/129", 100) +
                                  option(26, Bytes(24, 1)) + iaPrefix(kP1, 100))),
       {kP1}},
  };
  for (const auto& [name, inner, expected] : cases) {
    // Each case begins without bindings, so one that should bind nothing cannot pass or fail by
    // what the last one left.
    status()->intfStatus("Vlan10")->prefixBindingDelAll();
    // fromServer() adds an envelope of its own, so the cases that bring one are nested two deep.
    fromServer("Vlan10", "fe80::1", inner);
    Lines bound;
    for (const std::string& prefix : expected) bound.push_back(at(prefix, "Vlan10"));
    EXPECT_EQ(bindings(), bound) << name;
  }

  // kP1 is still bound from the last case; the Reply for ::/0 must add no route beside it.
  delegate("Vlan10", 1, pd("::/0"));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"))) << "never a default route";
  // A next hop that is not link-local identifies its link by itself, and the route names no
  // interface.
  fromServer("Vlan10", "2001:db8:10::2", message(kReply, pd(kP1)));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "2001:db8:10::2", "")));
}

// The relay drops a message whose envelopes or options overrun before its bindings are read, so
// the parse is tried here on its own.
TEST(DelegationsTest, NoLengthTakesTheParseOutOfItsContainer) {
  const auto prefixes = [](const Bytes& bytes) {
    const auto found =
        parseMsgForRouteInstall(bytes, DhcpLib::Dhcp6MsgType::reply, Dhcp6RouteType::all);
    Lines lines;
    // No result at all and a result without leases both count as no prefixes here.
    for (const Delegation& each : found ? found->items : std::vector<Delegation>{}) {
      lines.push_back(fmt::format("{}", each.prefix));
    }
    return lines;
  };
  Bytes lyingRelayMessage = envelope(13, "fe80::2", message(kReply, pd(kP1)));
  lyingRelayMessage[36] = 0xff;
  Bytes lyingIa = pd(kP2);
  lyingIa[2] = 0xff;
  EXPECT_THAT(prefixes(lyingRelayMessage), IsEmpty());
  // On its own the parse keeps the sound IA_PD in front of the overrunning one, while the relay
  // drops the same message whole, as the test above shows.
  EXPECT_THAT(prefixes(message(kReply, pd(kP1) + lyingIa)), ElementsAre(kP1));
  EXPECT_THAT(prefixes(envelope(13, "fe80::2", message(kReply, pd(kP1))) + pd(kP2)),
              ElementsAre(kP1))
      << "what follows the Relay Message is the envelope's";

  // Cut short anywhere, every length inside overruns; each cut is a buffer of its own, so that
  // a read beyond it is caught.
  const Bytes whole = envelope(13, "fe80::2", envelope(13, "fe80::3", message(kReply, pd(kP1))));
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_THAT(prefixes(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(size))), IsEmpty())
        << size;
  }
  // Uncut, the same bytes do yield the prefix, so the empty results come from the cuts and not
  // from a message that was never readable.
  EXPECT_THAT(prefixes(whole), ElementsAre(kP1));
}

TEST_F(BindingsTest, OnlyTheHolderReleases) {
  // A DUID of type 1: hardware type, time and link-layer address. llt(1) and llt(2) differ in the
  // time alone, and the Release below that succeeds carries the other time, so the time does not
  // count when holders are compared.
  const auto llt = [](U32 time) { return option(1, Bytes{0, 1, 0, 1} + u32(time) + Bytes(6, 2)); };
  fromServer("Vlan10", "fe80::1", message(kReply, llt(1) + pd(kP1)));
  record();
  // Another DUID, none, another message, and the holder's DUID from another host of the link.
  for (const Bytes& other :
       {message(kRelease, clientId(2) + pd(kP1)), message(kRelease, pd(kP1)),
        message(kDecline, llt(1) + pd(kP1)), message(kRelease, llt(1) + pd(kP1))}) {
    // The binding ignores these messages, but the relay still forwards them.
    EXPECT_THAT(fromClient("Vlan10", "fe80::2", other), testing::Not(IsEmpty()));
  }
  // The right client on the wrong interface, and then a Reply that ends the lease for another
  // client: neither touches the binding.
  fromClient("Vlan20", "fe80::1", message(kRelease, llt(1) + pd(kP1)));
  delegate("Vlan10", 2, pd(kP1, 0));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10")));

  // Comes through a further relay whose envelope names another peer. The sender of the packet,
  // fe80::1, is the next hop of the binding, and that is what matches.
  fromClient("Vlan10", "fe80::1", envelope(12, "fe80::5", message(kRelease, llt(2) + pd(kP1, 0))));
  EXPECT_THAT(bindings(), IsEmpty());
  EXPECT_THAT(routes(), IsEmpty());
  EXPECT_EQ(releasesAnnounced(), 1);

  // This device has no binding for kP2; it is the peer's alone. The client's Release arrives here,
  // and the route stays until the peer withdraws its binding.
  peerBinds("Vlan10", kP2, 2);
  fromClient("Vlan10", "fe80::99", message(kRelease, clientId(2) + pd(kP2, 0)));
  EXPECT_EQ(releasesAnnounced(), 2) << "the peer learns of it from a momentary copy";
  EXPECT_THAT(bindings(), IsEmpty());
  EXPECT_THAT(routes(), ElementsAre(via(kP2, "fe80::99", "Vlan10")));
}

TEST_F(BindingsTest, APrefixHasOneHolderInEachVrf) {
  delegate("Vlan10", 1, pd(kP1));
  // The second client takes the prefix over within the VRF, and the binding on Vlan10 goes with
  // the route.
  delegate("Vlan20", 2, pd(kP1));
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan20")));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::2", "Vlan20")));

  // In a VRF of its own the same prefix is no conflict, so both clients keep theirs.
  moveTo("Vlan10", "red");
  delegate("Vlan10", 1, pd(kP1));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::2", "Vlan20")));
  EXPECT_THAT(routes("red"), ElementsAre(via(kP1, "fe80::1", "Vlan10")));
}

// Its first client did not release it, and other devices replace their copy as we do.
TEST_F(BindingsTest, AnotherClientsBindingOnTheInterfaceTakesThePlaceOfTheFirst) {
  delegate("Vlan10", 1, pd(kP1));
  record();
  delegate("Vlan10", 2, pd(kP1));
  // A replaced binding goes without the mark of a release.
  EXPECT_EQ(releasesAnnounced(), 0);
  EXPECT_EQ(binding("Vlan10", kP1)->duid(), duid(2));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::2", "Vlan10")));
}

TEST_F(BindingsTest, ABindingOfAnotherVrfDisplacesNobody) {
  moveTo("Vlan10", "red");
  delegate("Vlan10", 1, pd(kP1));
  delegate("Vlan20", 2, pd(kP1));
  const Lines installed = routes();
  ASSERT_THAT(installed, ElementsAre(via(kP1, "fe80::2", "Vlan20")));

  // The binding made in red is still in the state when the agent starts without its interface, and
  // must not be judged as one of the default VRF.
  crash();
  intfDel("Vlan10");
  start();
  EXPECT_EQ(routes(), installed) << "its interface is away at the start";
  moveTo("Vlan10", "default");
  EXPECT_EQ(routes(), installed) << "its interface turns up in the holder's VRF";
  peerBinds("Vlan10", kP1, 1, 0, "red");
  EXPECT_EQ(routes(), installed) << "the peer has the interface in another VRF";
  // The binding from red is gone for good once its interface has turned up in another VRF.
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan20")));
}

TEST_F(BindingsTest, AClientLivesOnOneInterface) {
  delegate("Vlan10", 1, pd(kP1) + pd(kP2) + na(kHost));
  // As a failover or a remote device does it: the binding becomes another client's in place.
  binding("Vlan10", kP2)->duidIs(duid(2));
  // The client's appearance on Vlan20 clears what it held on Vlan10: kP1 and the host address. kP2
  // stays because it now carries another DUID, though its next hop is still fe80::1.
  delegate("Vlan20", 1, pd(kP1));
  EXPECT_THAT(bindings(), ElementsAre(at(kP2, "Vlan10"), at(kP1, "Vlan20")));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan20"), via(kP2, "fe80::1", "Vlan10")));

  record();
  // Allotted 50 s ago, and so older than the binding on Vlan20, which keeps the route even after
  // the peer withdraws.
  peerBinds("Vlan10", kP1, 1, 50);
  EXPECT_EQ(releasesAnnounced(), 1) << "the peer's news is older, and it is told so";
  peerPatch("Vlan10", kP1, "null");
  EXPECT_EQ(routes()[0], via(kP1, "fe80::1", "Vlan20"));
  // Allotted 50 s ahead, and so the newer one: now the local binding on Vlan20 gives way.
  peerBinds("Vlan10", kP1, 1, -50);
  EXPECT_THAT(bindings(), ElementsAre(at(kP2, "Vlan10")));
  EXPECT_EQ(routes()[0], via(kP1, "fe80::99", "Vlan10"));
}

TEST_F(BindingsTest, AStaleBindingDoesNotTakeAMovedClientsRoute) {
  // The old binding ends in two ways: by expiry after 10 s, with the clock at 12 s, and by the
  // loss of its interface. Neither may disturb the route of the newer one.
  for (const bool expires : {true, false}) {
    // Without a DUID nothing tells that the client has moved.
    fromServer("Vlan10", "fe80::1", message(kReply, pd(kP1, 10)));
    fromServer("Vlan20", "fe80::1", message(kReply, pd(kP1, 100)));
    expires ? clock.advance(12) : intfDel("Vlan10");
    EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan20")));
  }
  // With the holder of the route switched off, an old binding that was merely set aside could come
  // forward here.
  configureIntf("Vlan20", R"({"route6Install": "off"})");
  EXPECT_THAT(routes(), IsEmpty()) << "the old interface is gone, and so cannot take over";
}

TEST_F(BindingsTest, APrefixThatMeetsASubnetOrAServerOfOursIsBoundButNotRouted) {
  moveTo("Vlan20", "red");
  // The first server lies in the uplink's subnet, the second nowhere near one, and the third is
  // reached in red, so it does not bar a prefix in the default VRF.
  configureIntf("Vlan10", R"({"serverIp6": [{"ip": "2001:db8:f::2"}, {"ip": "2001:db8:99::2"},
                                            {"ip": "2001:db8:55::5", "vrf": "red"}]})");
  configure(R"({"remoteDeviceConfig": {"2001:db8:77::7": {}, "192.0.2.7": {}}})");
  const struct {
    const char* name;
    Bytes ias;
    bool routed;
  } cases[] = {
      {"the uplink's subnet", pd("2001:db8:f::/64"), false},
      {"a prefix that covers it", pd("2001:db8::/32"), false},
      {"a prefix inside it", pd("2001:db8:f:0:8000::/65"), false},
      {"the client's own subnet", pd("2001:db8:10::/64"), false},
      {"a link-local prefix", pd("fe80::/16"), false},
      {"a prefix over a server", pd("2001:db8:99::/56"), false},
      {"a server's address", na("2001:db8:99::2"), false},
      {"a prefix over a remote device", pd("2001:db8:77::/48"), false},
      {"a subnet of another VRF", pd("2001:db8:20::/64"), true},
      {"a prefix over a server reached in another VRF", pd("2001:db8:55::/48"), true},
      {"a prefix beside a server", pd("2001:db8:98::/56"), true},
      {"an address in the client's subnet", na("2001:db8:10::100"), true},
  };
  for (const auto& [name, ias, routed] : cases) {
    status()->intfStatus("Vlan10")->prefixBindingDelAll();
    ASSERT_THAT(routes(), IsEmpty());
    delegate("Vlan10", 1, ias);
    // The binding is kept in each case; what meets a subnet or a server loses just the route.
    EXPECT_THAT(bindings(), testing::SizeIs(1)) << name;
    EXPECT_EQ(routes().size(), routed ? 1U : 0U) << name;
  }
}

TEST_F(BindingsTest, ANextHopOffTheLinkGetsNoRouteAndAWarning) {
  // A relay behind a router on Vlan10, which sends from its own subnet.
  network.routeIs("2001:db8:30::/48", link("Vlan10").device.ifIndex);
  // The hop is reachable through Vlan10 by the route above but lies outside the interface's
  // subnet, so the lease is bound and the route is refused with a message.
  fromServer("Vlan10", "2001:db8:30::2", message(kReply, clientId(1) + pd(kP1)));
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));
  EXPECT_THAT(routes(), IsEmpty());
  EXPECT_THAT(log, testing::Contains(testing::HasSubstr(
                       "prefix 2001:db8:100::/56 on Vlan10 gets no route: its next hop "
                       "2001:db8:30::2 is not on the link")));

  // A reply to a peer that Vlan10 does not reach binds nothing.
  fromServer("Vlan10", "2001:db8:31::2", message(kReply, clientId(2) + pd(kP2)));
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));
}

TEST_F(BindingsTest, ARouteFollowsTheSubnetsAndServersThatItMeets) {
  const std::string overServer = via("2001:db8:99::/56", "fe80::1", "Vlan10");
  const std::string overSubnet = via("2001:db8:30::/48", "fe80::1", "Vlan10");
  const std::string host = via("2001:db8:10::2/128", "fe80::1", "Vlan10");
  const auto servers = [&](std::string_view list) {
    // The list is replaced as a whole, so a server that is left out is gone.
    configureIntf("Vlan10", fmt::format(R"({{"serverIp6": [{}]}})", list));
  };
  servers(R"({"ip": "2001:db8:f::2"}, {"ip": "2001:db8:99::2"}, {"ip": "2001:db8:10::2"})");
  // The first prefix covers the server 2001:db8:99::2 and the address is the server
  // 2001:db8:10::2; just the prefix in the middle may be routed.
  delegate("Vlan10", 1, pd("2001:db8:99::/56") + pd("2001:db8:30::/48") + na("2001:db8:10::2"));
  peerBinds("Vlan20", "2001:db8:30:1::/64", 2);
  const std::string peers = via("2001:db8:30:1::/64", "fe80::99", "Vlan20");
  EXPECT_THAT(routes(), ElementsAre(overSubnet, peers));

  // No Reply arrives between the change and the check: routes that were held back must come from
  // the stored bindings.
  servers(R"({"ip": "2001:db8:f::2"})");
  EXPECT_THAT(routes(), ElementsAre(host, overSubnet, peers, overServer))
      << "the servers that they covered are gone";
  // The new subnet equals the peer's prefix and lies inside our /48, so it removes a route of each
  // kind.
  intfIs("Vlan30", {"2001:db8:30:1::1/64"});
  EXPECT_THAT(routes(), ElementsAre(host, overServer)) << "a new subnet meets two";
  configure(R"({"serverIp6Global": [{"ip": "2001:db8:99::2"}]})");
  EXPECT_THAT(routes(), ElementsAre(host)) << "the interfaces without servers of their own";

  // The subnet and the servers change while the agent is down. Two routes become possible and the
  // host route becomes barred, since 2001:db8:10::2 is a server again.
  crash();
  intfDel("Vlan30");
  configure(R"({"serverIp6Global": null})");
  servers(R"({"ip": "2001:db8:f::2"}, {"ip": "2001:db8:10::2"})");
  start();
  EXPECT_THAT(routes(), ElementsAre(overSubnet, peers, overServer)) << "judged anew at the start";
  EXPECT_THAT(bindings(), testing::SizeIs(3));
}

TEST_F(BindingsTest, ASubnetIsGuardedWhileItsLinkIsDownAndItsAddressTentative) {
  const std::string subnet = "2001:db8:20::/64", other = "2001:db8:30::/64";
  // An empty value means that the address is not there, true that it waits for DAD, and false that
  // DAD has passed.
  const auto vlan20 = [&](bool up, std::optional<bool> tentative) {
    Host::Link& link20 = link("Vlan20");
    link20.up = up;
    // Erased first, so a step begins without the address whatever the one before did.
    link20.addresses6.erase(parse<Pelko::Ip6AddrWithMask>("2001:db8:30::1/64"));
    if (tentative) {
      link20.addresses6[parse<Pelko::Ip6AddrWithMask>("2001:db8:30::1/64")] = {.tentative =
                                                                                   *tentative};
    }
    publish("Vlan20");
  };
  // Vlan20's own subnet never gets a route. The other prefix has one exactly in the steps where
  // 2001:db8:30::1 is not on Vlan20, whatever the link or DAD says.
  const struct {
    const char* name;
    bool up;
    std::optional<bool> tentative;
    Lines routes;
  } steps[] = {
      {"Vlan20's last port goes down", false, {}, {via(other, "fe80::1", "Vlan10")}},
      {"and comes back", true, {}, {via(other, "fe80::1", "Vlan10")}},
      {"an address added with DAD is tentative", true, true, {}},
      {"and is down with its link", false, true, {}},
      {"DAD passes", true, false, {}},
      {"the address goes", true, {}, {via(other, "fe80::1", "Vlan10")}},
      {"and comes back tentative", true, true, {}},
  };
  delegate("Vlan10", 1, pd(subnet) + pd(other));
  ASSERT_THAT(bindings(), testing::SizeIs(2));
  for (const auto& [name, up, tentative, wanted] : steps) {
    vlan20(up, tentative);
    EXPECT_THAT(routes(), testing::ElementsAreArray(wanted)) << name;
    // A Reply judged now finds the same.
    delegate("Vlan10", 1, pd(subnet) + pd(other));
    // Judging a new Reply and following a change are two ways to the same decision, and they must
    // agree.
    EXPECT_THAT(routes(), testing::ElementsAreArray(wanted)) << name << ", renewed";
  }
}

TEST_F(BindingsTest, ARouteStaysWithItsLatestHolder) {
  moveTo("Vlan30", "default");
  serve("Vlan30");
  // Without DUIDs nothing is reconciled, and three interfaces hold the prefix.
  for (const auto& [intf, lifetime] : {std::pair{"Vlan20", 10}, {"Vlan10", 100}, {"Vlan30", 100}}) {
    // The fifth character of the name gives the client: Vlan20 is fe80::2, and Vlan30 is fe80::3.
    fromServer(intf, linkLocal(intf[4] - '0'), message(kReply, pd(kP1, lifetime)));
  }
  // The first binding, on Vlan20, runs out after 10 s. Its end must not hand the route to Vlan10,
  // which bound before Vlan30.
  clock.advance(12);
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::3", "Vlan30")));
}

TEST_F(BindingsTest, RouteInstallSetting) {
  const auto setting = [&](const char* value) {
    configureIntf("Vlan10", fmt::format(R"({{"route6Install": "{}"}})", value));
  };
  const std::string own = via(kP1, "fe80::1", "Vlan10"), peers = via(kP2, "fe80::99", "Vlan10");
  const std::string ownHost = via("2001:db8:a::100/128", "fe80::1", "Vlan10");
  const std::string peersHost = via("2001:db8:a::200/128", "fe80::99", "Vlan10");
  delegate("Vlan10", 1, pd(kP1) + na(kHost));
  peerBinds("Vlan10", kP2, 2);
  peerBinds("Vlan10", "2001:db8:a::200/128", 2);
  EXPECT_THAT(routes(), ElementsAre(ownHost, peersHost, own, peers));

  // Takes away the address routes of both devices; the Reply that follows does not keep our own
  // address binding either.
  setting("pd");
  delegate("Vlan10", 1, pd(kP1) + na(kHost));
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));
  EXPECT_THAT(routes(), ElementsAre(own, peers));
  // The peer's address route returns because its binding was never ours to drop. Our own does not:
  // its binding is gone until the client renews.
  setting("all");
  EXPECT_THAT(routes(), ElementsAre(peersHost, own, peers));
  EXPECT_EQ(basis("Vlan10"), "default");

  // Off ends the bindings that exist, and the next Reply makes none.
  setting("off");
  delegate("Vlan10", 1, pd(kP1));
  EXPECT_THAT(bindings(), IsEmpty());
  EXPECT_THAT(routes(), IsEmpty());
  // Our prefix is bound and routed along with the address, but the peer's bindings get no routes,
  // and no VRF is published for the interface.
  setting("na");
  delegate("Vlan10", 1, pd(kP1) + na(kHost));
  EXPECT_THAT(routes(), ElementsAre(ownHost, own));
  EXPECT_EQ(basis("Vlan10"), "none");
  setting("pd");
  EXPECT_THAT(routes(), ElementsAre(own, peers));
}

TEST_F(BindingsTest, ClearCommands) {
  moveTo("Vlan20", "red");
  const std::string a1 = at(kP1, "Vlan10"), a2 = at(kP2, "Vlan10");
  const std::string b1 = at(kP1, "Vlan20"), b2 = at(kP2, "Vlan20");
  // The number works as a trigger: a clear happens when it changes, so the second case, which
  // repeats 1, removes nothing. A setting stays until overwritten: the fifth case names no VRF and
  // clears its prefix in both, by the "all" of the case before.
  const std::pair<const char*, Lines> cases[] = {
      {R"({"clearPrefixBinding": 1})", {b1, b2}},
      {R"({"clearPrefixBinding": 1})", {a1, a2, b1, b2}},
      {R"({"clearPrefixBinding": 2, "clearThisPrefixBindingVrf": "red"})", {a1, a2}},
      {R"({"clearPrefixBinding": 3, "clearThisPrefixBindingVrf": "all"})", {}},
      {R"({"clearPrefixBinding": 4, "clearPrefixBindingSpecified": true,
           "clearThisPrefixBinding": "2001:db8:100::/56"})",
       {a2, b2}},
      {R"({"intfConfig": {"Vlan20": {"clearAllPrefixBinding": 1}}})", {a1, a2}},
  };
  record();
  for (const auto& [command, left] : cases) {
    // Bound anew for each case, so a command starts from four bindings.
    delegate("Vlan10", 1, pd(kP1) + pd(kP2));
    delegate("Vlan20", 2, pd(kP1) + pd(kP2));
    // Cleared after the Replies, so the count covers what the command itself released.
    changes.clear();
    configure(command);
    EXPECT_EQ(bindings(), left) << command;
    EXPECT_EQ(routes().size() + routes("red").size(), left.size()) << command;
    EXPECT_EQ(std::size_t(releasesAnnounced()), 4 - left.size()) << command;
  }
}

TEST_F(BindingsTest, PeerAndLocalBindingOfOnePrefix) {
  const std::string own = via(kP1, "fe80::1", "Vlan10"), peers = via(kP1, "fe80::99", "Vlan10");
  // The peer's binding older than ours, as old, and a second newer: on our clock.
  for (const auto& [later, left] : {std::pair{-1, Lines{own}}, {0, {own}}, {1, {}}}) {
    delegate("Vlan10", 1, pd(kP1));
    // For 1 the clock moves on, and the peer's binding, allotted now, is a second newer than ours.
    // For -1 it stands still, and the peer's is dated one second back.
    clock.advance(std::max(later, 0));
    peerBinds("Vlan10", kP1, 1, -std::min(later, 0));
    // The binding that was told last has the route, whichever was allotted first.
    EXPECT_THAT(routes(), ElementsAre(peers));
    peerIs(R"({"intfStatus": {"Vlan10": null}})");
    // On withdrawal the times decide. Ours survives if it is as new as the peer's; if the peer's
    // was newer, its end counts as a release of the lease, and ours goes too.
    EXPECT_EQ(routes(), left) << later;
    EXPECT_EQ(bindings().size(), left.size()) << later;
  }

  peerBinds("Vlan10", kP1, 1);
  delegate("Vlan10", 1, pd(kP1));
  EXPECT_THAT(routes(), ElementsAre(own));
  // Ours has run out after 100 s. The peer's gets the route back and is left for the peer itself
  // to expire.
  clock.advance(1000);
  EXPECT_THAT(routes(), ElementsAre(peers)) << "the peer's binding does not expire";
  // An update that is marked for immediate sync announces a release and is not taken as a new
  // state: the next hop stays fe80::99.
  peerPatch("Vlan10", kP1, R"({"addrAttrs": {"immediateSync": true, "clientAddr": "fe80::5"}})");
  EXPECT_THAT(routes(), ElementsAre(peers));
  // The mark is gone, but the peer now has the interface in red while it is in default here, so
  // the binding gives no route.
  peerPatch("Vlan10", kP1, R"({"addrAttrs": {"immediateSync": false, "vrfName": "red"}})");
  EXPECT_THAT(routes(), IsEmpty());
}

TEST_F(BindingsTest, FailoverTakesOverThePeersBindings) {
  delegate("Vlan10", 1, pd(kP1));
  // Of the peer's four bindings just kP2 is to be copied: kP1 is older than ours, the third is of
  // another VRF, and Vlan30 does not exist here.
  peerBinds("Vlan10", kP1, 1, 30);
  peerBinds("Vlan10", kP2, 2, 60);
  peerBinds("Vlan20", "2001:db8:300::/56", 3, 0, "red");
  peerBinds("Vlan30", "2001:db8:400::/56", 4);
  record();
  // The failover and the withdrawal come in one patch, and the copy must still be made from what
  // the peer held before it.
  peerIs(R"({"failover": true, "intfStatus": null})");
  // The flag comes before the first copied binding, so that whoever reads the status can tell
  // copies from new leases, and it is down again at the end.
  EXPECT_EQ(changes.front(), R"({"failoverCopyInProgress":true})");
  EXPECT_FALSE(status()->failoverCopyInProgress());
  EXPECT_EQ(binding("Vlan10", kP2)->duid(), duid(2));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"), via(kP2, "fe80::99", "Vlan10")));
  // kP2 was 60 s old when it was copied and so had 40 s left of its 100; our own kP1 still has 58.
  clock.advance(42);
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10"))) << "it expires as it would at the peer";

  // The peer's failover flag is still set from before, so this start finds it raised. kP2 is then
  // routed from the peer's binding and not bound here.
  crash();
  peerBinds("Vlan20", kP2, 2);
  start();
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")))
      << "a failover raised before it copies nothing";
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"), via(kP2, "fe80::99", "Vlan20")));
}

/// What the peer held before this process started was allotted long before it was read here, and
/// tells nothing of the peer's clock: a copy of it lasts what it has left, not its whole lifetime.
TEST_F(BindingsTest, ThePeersBindingsAtStartAreTakenAsTheyStand) {
  crash();
  peerBinds("Vlan10", kP1, 1, 60);
  start();
  peerIs(R"({"failover": true})");
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));
  // 60 s before the start and 41 s after it make 101 s of a lifetime of 100.
  clock.advance(41);
  EXPECT_THAT(bindings(), IsEmpty()) << "it expires as it would at the peer";
}

/// The peer fails, and then withdraws the bindings that were copied. This process reads its two
/// clocks a little apart, as under load, which must not make the original look allotted after its
/// copy, as a release at the peer would be.
TEST_F(BindingsTest, AFailoverCopyOutlivesTheWithdrawalOfItsOriginal) {
  peerBinds("Vlan10", kP1, 1);
  peerIs(R"({"failover": true})");
  clock.utcReadLate = 0.001;
  // The withdrawal comes after the copy. If the original now looked the newer of the two, its end
  // would remove the copy like a release.
  peerIs(R"({"intfStatus": null})");
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::99", "Vlan10")));
}

TEST_F(BindingsTest, VrfChange) {
  delegate("Vlan10", 1, pd(kP1));
  peerBinds("Vlan10", kP1, 1, 1);
  peerBinds("Vlan10", kP2, 2, 0, "red");
  // Another address but the same VRF: the binding stays.
  intfIs("Vlan10", {"fe80::ffff/64", "2001:db8:b::1/64"});
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));

  // The move ends our own binding and leaves the peer's kP1 in the wrong VRF, while the peer's
  // kP2, which said red all along, now fits.
  moveTo("Vlan10", "red");
  EXPECT_THAT(bindings(), IsEmpty());
  EXPECT_THAT(routes(), IsEmpty());
  EXPECT_THAT(routes("red"), ElementsAre(via(kP2, "fe80::99", "Vlan10")));
  EXPECT_EQ(basis("Vlan10"), "red");
}

TEST_F(BindingsTest, RoutesReturnWithTheirInterfaceAndTheirInput) {
  delegate("Vlan10", 1, pd(kP1));
  const Lines installed = routes();
  // Just the route goes with the interface; the binding remains and brings it back.
  intfDel("Vlan10");
  EXPECT_THAT(routes(), IsEmpty());
  moveTo("Vlan10", "default");
  EXPECT_EQ(routes(), installed);

  // The new route input is empty and must be filled from the bindings, along with its own
  // attributes.
  state().routeInputDir->entityDel("default");
  state().routeInputDir->entityIs("default");
  EXPECT_EQ(routes(), installed);
  EXPECT_TRUE(routeInput()->nonDefaultVal());
}

TEST_F(BindingsTest, RestartKeepsLiveRoutesAndRemovesTheRest) {
  // The 10 s lease runs out during the 50 s of downtime, and the one on Vlan20 loses its VRF. The
  // route 600 has no binding behind it, the binding 700 no contents, and the peer withdraws 500
  // meanwhile.
  delegate("Vlan10", 1, pd(kP1) + pd("2001:db8:101::/56", 10));
  fromServer("Vlan10", "2001:db8:10::2", message(kReply, pd(kP2)));
  delegate("Vlan20", 3, pd("2001:db8:300::/56"));
  peerBinds("Vlan10", "2001:db8:400::/56", 4);
  peerBinds("Vlan10", "2001:db8:500::/56", 5);
  crash();
  clock.advance(50);
  moveTo("Vlan20", "red");
  peerPatch("Vlan10", "2001:db8:500::/56", "null");
  routeInput()->routeIs(parse<Pelko::Ip6Prefix>("2001:db8:600::/56"),
                        {parse<Pelko::Ip6Addr>("2001:db8:10::6")});
  status()->intfStatus("Vlan10")->prefixBindingIs(parse<Pelko::Ip6Prefix>("2001:db8:700::/56"));

  // Listens before the start, so that a live route that is removed and put back is noticed even
  // though the final list would be right.
  record("routing6/vrf/input");
  start();
  clock.advance(1);
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10"), at(kP2, "Vlan10")));
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"), via(kP2, "2001:db8:10::2", ""),
                                    via("2001:db8:400::/56", "fe80::99", "Vlan10")));
  for (const char* live : {kP1, kP2, "2001:db8:400::/56"}) {
    EXPECT_THAT(changes, testing::Each(testing::Not(testing::HasSubstr(live))));
  }
  // 50 s down and 1 and 51 s up make 102 s: the restart has not given the leases a new lifetime.
  clock.advance(51);
  EXPECT_THAT(bindings(), IsEmpty()) << "they keep their expiry";
}

/// A lease of 100 s, bound at 0 on the boot's clock, whatever UTC says on the way.
TEST_F(BindingsTest, ALeaseRunsByTheBootsClockWhenUtcSteps) {
  constexpr Fenna::Duration kYear = 365 * 86400;
  struct Case {
    const char* name;
    std::function<void(BindingsTest&)> between;  // Runs 10 s after the bind.
    // Said by the watch of the clocks, or by the start that finds the bindings moved. This
    // process outlives a restart, so that its watch sees the step too.
    int messages = 1;
  };
  const std::vector<Case> cases = {
      {"a step forward while running", [](BindingsTest& t) { t.clock.stepUtc(kYear); }},
      {"a step back while running", [](BindingsTest& t) { t.clock.stepUtc(-kYear); }},
      {"a restart after a step forward",
       [](BindingsTest& t) {
         t.crash();
         // Moved while no agent runs, so the start has to notice the step by comparing its clocks
         // with what was stored.
         t.clock.utcOffset += kYear;
         t.start();
       },
       2},
      {"a restart after a step back",
       [](BindingsTest& t) {
         t.crash();
         t.clock.utcOffset -= kYear;
         t.start();
       },
       2},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const Fenna::Duration utcBefore = clock.utcOffset;
    delegate("Vlan10", 1, pd(kP1));
    const Fenna::Duration bound = binding("Vlan10", kP1)->addrAttrs().allotmentTime;
    clock.advance(10);
    // Messages from binding and from earlier cases are dropped, so the count covers this step
    // alone.
    log.clear();
    each.between(*this);
    clock.advance(1);
    ASSERT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10")));
    // The stored time is written in UTC, so it has to move by exactly the step for the age of the
    // lease to stay the same.
    EXPECT_DOUBLE_EQ(binding("Vlan10", kP1)->addrAttrs().allotmentTime,
                     bound + clock.utcOffset - utcBefore)
        << "moved with the step";
    EXPECT_EQ(
        std::ranges::count_if(log, [](auto& line) { return line.find("stepped") != line.npos; }),
        each.messages)
        << fmt::format("{}", fmt::join(log, "\n"));
    // 10, 1 and 88 s make 99 s: the lease still lives, and after 2 more it must be gone, although
    // UTC says that a year has passed or has yet to come.
    clock.advance(88);
    EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10")));
    clock.advance(2);
    EXPECT_THAT(routes(), IsEmpty());
    EXPECT_THAT(bindings(), IsEmpty());
    // UTC is put back for the next case; the step of 0 moves nothing by itself.
    clock.utcOffset = utcBefore;
    clock.stepUtc(0);
  }
}

/// After a reboot only UTC is left. A binding from a clock that was ahead lasts its valid lifetime
/// from its restoration, and no more; once UTC is put right, its allotment time is right too.
TEST_F(BindingsTest, AfterARebootNoBindingOutlastsItsValidLifetime) {
  delegate("Vlan10", 1, pd(kP1));
  clock.advance(1);
  reboot();
  // A new boot, so times on the old boot's clock can no longer be compared.
  clock.boot = "the next boot";
  const Fenna::Duration ahead = clock.utcOffset;
  // UTC now lies far before the stored allotment, which by itself would keep the binding alive for
  // decades.
  clock.utcOffset = 0;  // 1970
  start();
  clock.advance(1);
  ASSERT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));
  // Dated to its restoration one second ago, and not to the impossible time that was stored.
  EXPECT_DOUBLE_EQ(binding("Vlan10", kP1)->addrAttrs().allotmentTime, clock.utc() - 1);
  clock.stepUtc(ahead);
  EXPECT_DOUBLE_EQ(binding("Vlan10", kP1)->addrAttrs().allotmentTime, clock.utc() - 1);
  // 1 and 98 s since the restoration leave it alive at 99 s, and 2 more end it. The step of UTC in
  // between adds nothing and takes nothing away.
  clock.advance(98);
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10")));
  clock.advance(2);
  EXPECT_THAT(bindings(), IsEmpty());
}

TEST_F(BindingsTest, AfterARebootStoredBindingsWaitForInterfacesThatComeUpLate) {
  // Neither interface has servers of its own, so whether they relay depends on the global server.
  configure(R"({"serverIp6Global": [{"ip": "2001:db8:f::2"}],
                "intfConfig": {"Vlan10": {"serverIp6": null}, "Vlan20": {"serverIp6": null}}})");
  delegate("Vlan10", 1, pd(kP1));
  delegate("Vlan20", 2, pd(kP2));
  clock.advance(1);
  reboot();
  const auto upIs = [&](const char* intf, bool up) {
    link(intf).up = up;
    publish(intf);
    clock.advance(1);
  };
  // The links are down when the agent starts, which leaves it no interface to relay on although
  // the bindings are stored.
  for (const char* intf : {"Ethernet9", "Vlan10", "Vlan20"}) upIs(intf, false);

  start();
  ASSERT_FALSE(status()->dhcpRelayRunControlV6()) << "global servers apply with an address";
  // The first interface sets the relay going while Vlan20 is still down. The relay must not take
  // Vlan20 for one that no longer relays and drop its binding.
  upIs("Vlan10", true);
  EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10"), at(kP2, "Vlan20")));
  upIs("Vlan20", true);
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"), via(kP2, "fe80::2", "Vlan20")));
}

TEST_F(BindingsTest, ARebootPublishesRestoredBindingsAsTheyAre) {
  configure(R"({"remoteDeviceConfig": {"192.0.2.7": {}}})");
  delegate("Vlan10", 1, pd(kP1));
  clock.advance(1);
  reboot();

  start();
  const auto published = state().quonSyncDhcpRelayStatus->intfStatus("Vlan10");
  ASSERT_TRUE(published && published->prefixBindingHas(parse<Pelko::Ip6Prefix>(kP1)));
  // Restored bindings are part of what is published from the start, and must not be sent out as if
  // they were news.
  EXPECT_EQ(status()->localSyncStatus()->syncOut(), 0U) << "nothing has changed since the reboot";
}

TEST_F(BindingsTest, RoutesOutliveTheRelayButNotTheirInterfacesConfiguration) {
  delegate("Vlan10", 1, pd(kP1));
  delegate("Vlan20", 2, pd(kP2));
  peerBinds("Vlan10", "2001:db8:300::/56", 3);
  peerBinds("Vlan20", "2001:db8:400::/56", 4);
  // Without its entry Vlan20 loses the route of the peer's binding as well as its own.
  configureIntf("Vlan20", "null");
  const Lines installed = routes();
  EXPECT_THAT(installed, ElementsAre(via(kP1, "fe80::1", "Vlan10"),
                                     via("2001:db8:300::/56", "fe80::99", "Vlan10")));
  EXPECT_EQ(basis("Vlan20"), "none");

  // Without servers the relay stops, but Vlan10 still has its entry, and that is what its routes
  // depend on.
  configureIntf("Vlan10", R"({"serverIp6": null})");
  ASSERT_FALSE(status()->dhcpRelayRunControlV6());
  EXPECT_EQ(routes(), installed);
  serve("Vlan10");
  EXPECT_EQ(routes(), installed);
  configureIntf("Vlan10", "null");
  EXPECT_THAT(routes(), IsEmpty());
}

TEST_F(BindingsTest, ARestartForgetsInterfacesThatLostTheirConfigurationMeanwhile) {
  // Vlan20 loses its configuration while the agent is down; Vlan10 keeps one, with or without
  // servers, and with them the relay that would end its bindings.
  for (const char* vlan10 : {R"({"serverIp6": null})", "{}"}) {
    // The pass before may have left either interface without servers or entry, so both are set up
    // again.
    serve("Vlan10");
    serve("Vlan20");
    delegate("Vlan10", 1, pd(kP1));
    delegate("Vlan20", 2, pd(kP2));
    peerBinds("Vlan20", "2001:db8:300::/56", 3);
    ASSERT_EQ(routes().size(), 3U) << vlan10;
    crash();
    configureIntf("Vlan20", "null");
    // The empty patch changes nothing, so Vlan10 keeps its servers and the relay runs; in the
    // other pass it does not, and the outcome for Vlan20 must be the same.
    configureIntf("Vlan10", vlan10);
    start();
    EXPECT_EQ(status()->dhcpRelayRunControlV6(), std::string_view(vlan10) == "{}");
    EXPECT_THAT(bindings(), ElementsAre(at(kP1, "Vlan10"))) << vlan10;
    EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"))) << vlan10;
  }
}

TEST_F(BindingsTest, ARestartKeepsTheBindingsOfInterfacesThatRelayByGlobalServers) {
  // Their entries hold only what to do with routes.
  configure(R"({"serverIp6Global": [{"ip": "2001:db8:f::2"}],
                "intfConfig": {"Vlan10": {"serverIp6": null}, "Vlan20": {"serverIp6": null}}})");
  // Both bind by the global server, since the patch above has removed their own.
  delegate("Vlan10", 1, pd(kP1));
  delegate("Vlan20", 2, pd(kP2));
  const auto before = bindings();
  ASSERT_THAT(before, ElementsAre(at(kP1, "Vlan10"), at(kP2, "Vlan20")));
  crash();
  start();
  // The start must not mistake an entry without servers for an interface that has lost its
  // configuration.
  EXPECT_EQ(bindings(), before);
  EXPECT_THAT(routes(), ElementsAre(via(kP1, "fe80::1", "Vlan10"), via(kP2, "fe80::2", "Vlan20")));
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
