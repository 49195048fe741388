/*
 * Joins and leaves the DHCPv6 relay group as a VRF's client interfaces and their kernel devices
 * come and go. Every change ends in handleMcastGroup, which compares the device index an interface
 * should have joined on with the one it did join on, and leaves and joins to match. Both tables
 * change together, and each successful join is matched by one leave in the shared records.
 */
#include "DhcpRelay/v6/McastMembershipSm.h"

#include "platform/dhcp/Dhcp6Message.h"
#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {
namespace {

constexpr const Pelko::Ip6Addr& kGroup = DhcpLib::kAllDhcp6RelayAgentsAndServers;

}  // namespace

void McastRecords::joined(const Pelko::IntfId& intf) {
  // An interface moving between VRFs takes the count from 1 to 2 and back to 1, so the group is
  // published once and not withdrawn in between.
  if (++memberships_[intf] == 1) groups_->mcaddrIs({intf, kGroup});
}

void McastRecords::left(const Pelko::IntfId& intf) {
  // Must follow a joined() for the same interface, since the count is unsigned.
  // McastMembershipSm::leave ensures this by returning early for an interface that has not joined.
  if (--memberships_[intf] > 0) return;
  memberships_.erase(intf);
  groups_->mcaddrDel({intf, kGroup});
}

McastMembershipSm::McastMembershipSm(Inputs inputs) : in_(std::move(inputs)) {
  on(in_.intfsInVrf, &VrfDhcpIntfs::clientIntfAttr, &McastMembershipSm::handleMcastGroup);
  on(in_.intfStatusManager->kernelIntfDir(),
     &Interface::DeviceIntfStatusDir::intfStatusAndDeviceNameAttr,
     &McastMembershipSm::handleMcastGroup);
  for (const Pelko::IntfId& intf : in_.intfsInVrf->clientIntf().keys()) handleMcastGroup(intf);
}

McastMembershipSm::~McastMembershipSm() {
  // The records outlive this VRF, so its share of the counts has to be given back here.
  for (const Pelko::IntfId& intf : currentIfIndex_.keys()) leave(intf);
}

void McastMembershipSm::handleMcastGroup(const Pelko::IntfId& intf) {
  const bool member = in_.intfsInVrf->clientIntfHas(intf);
  const U32 ifIndex = member ? in_.intfStatusManager->device(intf).ifIndex : 0;
  TRACE_ENTRY(" for {}({}), join = {}", intf, ifIndex, member);
  if (member && ifIndex == 0) {
    TRACE(2, "handleMcastGroup interface {} does not have a corresponding kernel device ", intf);
    TRACE(1, "interface {} doesn't have a valid ifindex", intf);
  }
  // Zero stands for "not joined" on both sides. A device recreated with index 12 in place of 7
  // differs, so the interface leaves on 7 and joins on 12.
  if (ifIndex == currentIfIndex_.get(intf)) return;
  leave(intf);
  if (ifIndex != 0) join(intf, ifIndex);
}

void McastMembershipSm::join(const Pelko::IntfId& intf, U32 ifIndex) {
  // After a rename the old name may still hold this index. It leaves first, because the socket
  // cannot join the same group twice on one device.
  if (joinedAs_.contains(ifIndex)) leave(joinedAs_.get(ifIndex));
  // A failed join records nothing, so the next notification for the interface tries again.
  if (const int error = in_.udpPam->handleMcastGroup(kGroup, true, ifIndex)) {
    TRACE(1, " udpPam handleMcastGroup failed with  error {}", error);
    Vek::logWarning("cannot listen to DHCPv6 clients on {}: {}", intf, std::strerror(error));
    return;
  }
  currentIfIndex_.put(intf, ifIndex);
  joinedAs_.put(ifIndex, intf);
  in_.records->joined(intf);
}

void McastMembershipSm::leave(const Pelko::IntfId& intf) {
  const auto ifIndex = currentIfIndex_.take(intf);
  if (!ifIndex) return;
  joinedAs_.take(*ifIndex);
  // An error is only traced, because the membership may have ended with its device; the tables and
  // the records are cleared all the same.
  if (const int error = in_.udpPam->handleMcastGroup(kGroup, false, *ifIndex)) {
    TRACE(1, " udpPam handleMcastGroup failed with  error {}", error);
  }
  in_.records->left(intf);
}

}  // namespace Ip::Helper::DhcpRelay
