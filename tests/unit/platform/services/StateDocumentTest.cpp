/*
 * Checks how a JSON document of state is refused, judged against the state in place, applied and
 * printed again. Some faults show in the text alone and are thrown by the constructor of
 * StateDocument; others depend on what the document would leave behind, and checkWhole() finds
 * them by looking at the current entities as well. The later tests go through a Rig, which applies
 * documents to live entities, so that printed text can be set again and the order of notifications
 * observed. Expected messages carry the full path to the offending value, with array positions
 * counted from 0.
 */
#include <gmock/gmock.h>

#include "platform/runtime/Json.h"
#include "platform/services/StateDocument.h"
#include "tests/unit/support/Rig.h"

namespace Vaultra {
namespace {

using namespace Ip::Helper::DhcpRelay;

constexpr const char* kConfig = "ip/helper/dhcprelay/config";

// Turns the outcome into text, so that a table can hold refusals and acceptances alike. Only
// InputError is caught: any other exception leaves the function and fails the test.
std::string refusal(const std::string& document) {
  try {
    const StateDocument valid(document);
  } catch (const Vek::InputError& error) {
    return error.what();
  }
  return "accepted";
}

TEST(StateDocumentTest, ARefusalNamesThePlaceAndTheCause) {
  // The two texts with a length hold a NUL or are built by repetition; for "{}\0x" the length 4
  // keeps the NUL and what follows it. A path with a trailing slash is the same path as one
  // without, so the pair of mlag/status and mlag/status/ is a duplicate. Names clash only within
  // one object: the "e2" inside "e2" is no repeat, and neither is "ip" in two different entries of
  // an array.
  const std::pair<std::string, const char*> documents[] = {
      {"{", "document: parse error at line 1, column 2"},
      {"[]", "document: [] is not an object"},
      {std::string("{}\0x", 4), "document: holds a NUL byte"},
      {std::string(100000, '['), "document: nested deeper than"},
      {R"({"no/such": {}})", "document: no/such: unknown path"},
      {R"({"ip/helper/dhcprelay/status/": {}})",
       "document: ip/helper/dhcprelay/status/: is written by the"},
      {R"({"kni/ns/default/status": {}})", "document: kni/ns/default/status: follows the kernel"},
      {R"({"mlag/status": {}, "mlag/status/": {}})", "document: mlag/status/: is given twice"},
      {R"({"mlag/status": {}, "mlag/status": {}})", "document: mlag/status: is given twice"},
      {R"({"ip/status": {"ipIntfStatus": {"e1": {}, "e2": {"e2": [{}]}, "e1": {}}}})",
       "document: ip/status[ipIntfStatus][e1]: is given twice"},
      {R"({"ip/helper/dhcprelay/config": {"serverIpGlobal": [{"ip": "1.1.1.1"}, 7,
           {"ip": "2.2.2.2", "vrf": "a", "ip": "3.3.3.3"}]}})",
       "document: ip/helper/dhcprelay/config[serverIpGlobal][2][ip]: is given twice"},
  };
  for (const auto& [document, message] : documents) {
    // Compares the start only, because several messages go on with details, such as the nesting
    // limit, that the table leaves out.
    EXPECT_THAT(refusal(document), testing::StartsWith(message));
  }

  // Each patch is the value of the config path, and its message is what follows that path. Numbers
  // are judged as written: 1.0 is refused where a whole number is due, and 99999999999999999999,
  // which no 64-bit integer holds, is still reported digit for digit. A null removes or resets,
  // yet its name or key is checked first, as "dscp" and the remote device "x" show.
  const std::pair<const char*, const char*> patches[] = {
      {R"({"dscpV4": 64})", ".dscpV4: 64 is not in 0..63"},
      {R"({"dscpV4": -1})", ".dscpV4: -1 is not in 0..63"},
      {R"({"dscpV4": 1.5})", ".dscpV4: 1.5 is not a whole number"},
      {R"({"dscpV4": 99999999999999999999})", ".dscpV4: 99999999999999999999 is not in 0..63"},
      {R"({"dscpV4": 1.0})", ".dscpV4: 1.0 is not a whole number"},
      {R"({"dscp": null})", ".dscp: unknown attribute"},
      {R"({"alwaysOn": 1})", ".alwaysOn: 1 is not true or false"},
      {R"({"interval": -1})", ".interval: -1 is not a number of seconds"},
      {R"({"reqFloodDisableVlan": [1, 4095]})", ".reqFloodDisableVlan[1]: 4095 is not in 1..4094"},
      {R"({"serverIpGlobal": {}})", ".serverIpGlobal: {} is not an array"},
      {R"({"serverIpGlobal": [{"ip": "::1"}]})", ".serverIpGlobal[0]: ip must be an IPv4 address"},
      {R"({"serverIp6Global": [{}]})", ".serverIp6Global[0]: ip must be an IPv6 address"},
      {R"({"serverIpGlobal": [{"ip": "1.1.1.1", "linkAddr": "::1"}]})",
       ".serverIpGlobal[0].linkAddr: unknown attribute"},
      {R"({"remoteDeviceConfig": {"x": null}})",
       R"(.remoteDeviceConfig[x]: "x" is not an IP address)"},
      {R"({"intfConfig": {"e1": {"smartRelay": "yes"}}})",
       R"(.intfConfig[e1].smartRelay: "yes" is not one of global, on, off)"},
      // Server entries that can never work.
      {R"({"intfConfig": {"e1": {"serverIp": [{"ip": "1.1.1.1", "vrf": ""}]}}})",
       ".intfConfig[e1].serverIp[0]: vrf must not be empty"},
      {R"({"serverIpGlobal": [{"ip": "0.0.0.0"}]})",
       ".serverIpGlobal[0]: ip is unspecified, and names no server"},
      {R"({"serverIpGlobal": [{"ip": "127.0.0.1"}]})",
       ".serverIpGlobal[0]: ip is a loopback address, and names no server"},
      {R"({"serverIpGlobal": [{"ip": "255.255.255.255"}]})",
       ".serverIpGlobal[0]: ip is the limited broadcast address, and names no server"},
      {R"({"serverIpGlobal": [{"ip": "224.0.0.1"}]})",
       ".serverIpGlobal[0]: ip is an IPv4 multicast address, and names no server"},
      {R"({"serverIp6Global": [{"ip": "::"}]})",
       ".serverIp6Global[0]: ip is unspecified, and names no server"},
      {R"({"serverIp6Global": [{"ip": "::1"}]})",
       ".serverIp6Global[0]: ip is a loopback address, and names no server"},
      {R"({"serverIp6Global": [{"ip": "fe80::2"}]})",
       ".serverIp6Global[0]: ip is link-scoped, and names a server only with srcIntf"},
      {R"({"intfConfig": {"e1": {"serverIp6": [{"ip": "ff02::1:2"}]}}})",
       ".intfConfig[e1].serverIp6[0]: ip is link-scoped, and names a server only with srcIntf"},
      {R"({"intfConfig": {"e1": {"serverHostname": [{"hostname": "h", "vrf": ""}]}}})",
       ".intfConfig[e1].serverHostname[0]: vrf must not be empty"},
  };
  for (const auto& [patch, message] : patches) {
    // Here the whole message must match, so a change to its wording has to be made in the table
    // too.
    EXPECT_EQ(refusal(fmt::format(R"({{"{}": {}}})", kConfig, patch)),
              "document: " + (kConfig + std::string(message)));
  }

  // Global servers, and multicast groups wider than a link, can be reached.
  for (const char* servers :
       {R"("serverIpGlobal": [{"ip": "198.51.100.2"}, {"ip": "10.0.0.255"}])",
        R"("serverIp6Global": [{"ip": "ff05::1:3"}, {"ip": "ff08::1:3"}, {"ip": "2001:db8::2"}])",
        R"("serverIp6Global": [{"ip": "fe80::2", "srcIntf": "Ethernet1"}])"}) {
    EXPECT_EQ(refusal(fmt::format(R"({{"{}": {{{}}}}})", kConfig, servers)), "accepted");
  }
}

// A tunnel's VNIs that no frame can carry, as the whole document would leave them.
TEST(StateDocumentTest, AWholeEntityIsJudgedAsTheDocumentWouldLeaveIt) {
  Testing::Rig rig;
  // The document is built outside the try block, so it must pass the constructor: what is reported
  // comes from checkWhole() alone. With nullptr there is no state in place and the document is
  // judged by itself.
  const auto refusalOn = [&](const Vaultra::EntityManager* current, std::string_view tunnel) {
    const StateDocument document(fmt::format(
        R"({{"interface/status/eth/vxlan": {{"vtiStatus": {{"Vxlan1": {}}}}}}})", tunnel));
    try {
      document.checkWhole(current);
    } catch (const Vek::InputError& error) {
      return std::string(error.what());
    }
    return std::string("accepted");
  };
  const std::string at = "document: interface/status/eth/vxlan.vtiStatus[Vxlan1].vlanToVniMap[10]";
  // 16777215 is 2^24 - 1, the largest VNI of 24 bits, and 16777216 is the first that needs
  // use32BitVni. The patches below use the first two messages by index, so these rows must keep
  // their places.
  const std::pair<const char*, std::string> documents[]{
      {R"({"vlanToVniMap": {"10": {"vni": 4294967295}}})", at + ".vni: 4294967295 is not a VNI"},
      {R"({"vlanToVniMap": {"10": {"vni": 16777216}}})",
       at + ".vni: 16777216 is not in 0..16777215 without use32BitVni"},
      {R"({"vlanToVniMap": {"10": {"vni": 16777215}}})", "accepted"},
      {R"({"use32BitVni": true, "vlanToVniMap": {"10": {"vni": 16777216}}})", "accepted"},
  };
  for (const auto& [tunnel, message] : documents) EXPECT_EQ(refusalOn(nullptr, tunnel), message);

  // The state in place is valid only while use32BitVni is true, because VLAN 10 has a VNI beyond
  // 24 bits; that of VLAN 20 fits either way.
  rig.set(R"({"interface/status/eth/vxlan": {"vtiStatus": {"Vxlan1": {"use32BitVni": true,
            "vlanToVniMap": {"10": {"vni": 16777216}, "20": {"vni": 5020}}}}}})");
  // Turning the flag off, or back to its default with null, is refused because of the VNI of VLAN
  // 10, which the patch does not mention. It is accepted when the same patch removes that entry or
  // gives it 5010. 4294967295 is refused even with the flag on. checkWhole() only judges, so every
  // patch meets the same starting state.
  const std::pair<const char*, std::string> patches[]{
      {R"({"use32BitVni": false})", documents[1].second},
      {R"({"use32BitVni": null})", documents[1].second},
      {R"({"use32BitVni": false, "vlanToVniMap": {"10": null}})", "accepted"},
      {R"({"use32BitVni": false, "vlanToVniMap": {"10": {"vni": 5010}}})", "accepted"},
      {R"({"vlanToVniMap": {"10": {"vni": 4294967295}}})", documents[0].second},
  };
  for (const auto& [patch, message] : patches) EXPECT_EQ(refusalOn(rig.em.get(), patch), message);
}

TEST(StateDocumentTest, WhatGetPrintsCanBeSetAndNullRestoresTheDefaults) {
  Testing::Rig rig;
  const std::string defaults = rig.get(kConfig);
  // The interface name has a letter outside ASCII and a quote, so both must survive printing and
  // parsing. The circuitId was not given, and is printed as the name of the interface.
  rig.configure(R"({"interval": 0.1, "pdRoutesPersistenceEnabled": false,
      "reqFloodDisableVlan": [7], "remoteDeviceConfig": {"1::7": {}}, "intfConfig": {"é\"": {
      "serverIp6": [{"ip": "1::2", "linkAddr": "1::3", "vrf": "red"}], "route6Install": "pd"}}})");
  const std::string printed = rig.get(kConfig);
  const Vek::Json intf = Vek::Json::parse(printed)["intfConfig"]["é\""];
  EXPECT_EQ(intf["circuitId"], "é\"");
  EXPECT_EQ(intf["serverIp6"].dump(),
            R"([{"ip":"1::2","linkAddr":"1::3","srcIntf":"","srcIp":"","vrf":"red"}])");

  // Null first takes everything back to the defaults, so that the printed text alone has to
  // rebuild the configuration, including the members it spells out with default values.
  rig.configure("null");
  EXPECT_EQ(rig.get(kConfig), defaults);
  rig.configure(printed);
  EXPECT_EQ(rig.get(kConfig), printed);
}

TEST(StateDocumentTest, OnlyDifferencesNotifyAdditionsFirstAndTriggersAfterTheirArguments) {
  struct Recorder : Vek::Reactor {
    explicit Recorder(const Fenna::Ptr<Config>& config) {
      // A handler gets only the key, so an addition and a removal look alike in seen; their place
      // in the list tells them apart.
      on(config, &Config::serverIpGlobalAttr,
         [this](const VrfIpSrcIntfSrcIp& key) { seen.push_back(key.ip.stringValue()); });
      on(config, &Config::intfConfigAttr,
         [this](const Pelko::IntfId& intf) { seen.push_back(intf.stringValue()); });
      // Reads the argument at the moment the trigger fires: had the trigger been applied first,
      // the old prefix would be recorded in place of 1::/16.
      on(config, &Config::clearPrefixBindingAttr,
         [this, config] { seen.push_back(config->clearThisPrefixBinding().stringValue()); });
    }
    std::vector<std::string> seen;
  };
  Testing::Rig rig;
  rig.configure(R"({"serverIpGlobal": [{"ip": "1.1.1.1"}, {"ip": "2.2.2.2"}],
                    "intfConfig": {"gone": {}, "kept": {}}})");
  const auto recorder = Fenna::make<Recorder>(rig.entity<Config>(kConfig));
  rig.configure(R"({"clearPrefixBinding": 1, "clearThisPrefixBinding": "1::/16",
                    "serverIpGlobal": [{"ip": "2.2.2.2"}, {"ip": "3.3.3.3"}],
                    "intfConfig": {"gone": null, "kept": {"remoteId": "r"}, "new": {}}})");
  EXPECT_THAT(recorder->seen, testing::ElementsAre("3.3.3.3", "new", "1::/16", "1.1.1.1", "gone"));
}

}  // namespace
}  // namespace Vaultra
