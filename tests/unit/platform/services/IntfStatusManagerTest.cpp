#include <gmock/gmock.h>

#include "platform/services/IntfStatusManager.h"
#include "tests/unit/support/Rig.h"

namespace Interface {
namespace {

struct IntfStatusManagerTest : testing::Test, Testing::Rig {
  IntfStatusManagerTest() {
    for (const char* intf : {"Vlan10", "Vlan20"}) localIs(intf, kNetNs);
  }

  void localIs(const Pelko::IntfId& intf, const Pelko::NamespaceName& netNs) {
    local->intfStatusLocalIs(intf)->netNsNameIs(netNs);
  }
  void deviceIs(U32 ifIndex, const std::string& name) {
    const KernelNetInfo::Interface device{.ifIndex = ifIndex, .deviceName = name, .addr = kMac};
    kni->interfaceIs(ifIndex, device);
    kni->interfaceByDeviceNameIs(name, device);
  }
  /// What the packet path finds for a device index, as text; "-" for none.
  std::string intfOf(U32 ifIndex) const {
    const Pelko::IntfId* intf = manager->intfOfIndex(ifIndex);
    return intf ? intf->stringValue() : "-";
  }

  static constexpr const char* kNetNs = "blue";
  static constexpr Pelko::EthAddr kMac{{{2, 0, 0, 0, 0, 1}}};
  const Fenna::Ptr<KernelNetInfo::Status> kni =
      em->mount<KernelNetInfo::Status>(KernelNetInfo::pathOf(kNetNs));
  const Fenna::Ptr<AllIntfStatusLocalDir> local =
      entity<AllIntfStatusLocalDir>("interface/status/local");
  const Fenna::Ptr<NetNsIntfStatusManagerRoot> managers =
      Fenna::make<NetNsIntfStatusManagerRoot>(em);
  const Fenna::Ptr<const KniIntfStatusManager> manager = managers->intfStatusManagerIs(kNetNs);
};

// The index follows the devices as the kernel renames, replaces and moves them, whichever of a
// rename's two entries changes first.
TEST_F(IntfStatusManagerTest, TheIndexOfADeviceFindsItsInterface) {
  deviceIs(5, "Vlan10");
  deviceIs(6, "eth1");
  EXPECT_EQ(intfOf(5), "Vlan10");
  EXPECT_EQ(intfOf(6), "-");  // A device, but no interface.
  EXPECT_EQ(intfOf(7), "-");

  deviceIs(5, "Vlan20");  // Renamed: the new name is listed before the old one goes.
  kni->interfaceByDeviceNameDel("Vlan10");
  EXPECT_EQ(intfOf(5), "Vlan20");

  kni->interfaceByDeviceNameDel("Vlan20");  // Renamed back, the old name going first.
  deviceIs(5, "Vlan10");
  EXPECT_EQ(intfOf(5), "Vlan10");

  kni->interfaceDel(5);  // Replaced by a device with another index.
  deviceIs(8, "Vlan10");
  EXPECT_EQ(intfOf(5), "-");
  EXPECT_EQ(intfOf(8), "Vlan10");
  EXPECT_EQ(manager->deviceOf("Vlan10")->ifIndex, 8U);

  localIs("Vlan10", "default");  // The interface lives in another namespace now.
  EXPECT_EQ(intfOf(8), "-");
  EXPECT_EQ(manager->deviceOf("Vlan10"), nullptr);
  localIs("Vlan10", kNetNs);
  EXPECT_EQ(intfOf(8), "Vlan10");

  local->intfStatusLocalDel("Vlan10");
  EXPECT_EQ(intfOf(8), "-");
}

}  // namespace
}  // namespace Interface
