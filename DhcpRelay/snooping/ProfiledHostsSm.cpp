#include "DhcpRelay/snooping/ProfiledHostsSm.h"

#include "DhcpRelay/snooping/Predicates.h"

namespace Bridging::DhcpSnooping {

ProfiledHostsSm::ProfiledHostsSm(Fenna::Ptr<const Dot1x::Dot1xProfilingDhcpInput> input,
                                 Fenna::Ptr<DhcpLib::HostDhcpInfoTable> table)
    : input_(std::move(input)), table_(std::move(table)) {
  const auto vlans = &Dot1x::Dot1xProfilingDhcpInput::profilingVlanAttr;
  on(input_, vlans, &ProfiledHostsSm::handleDot1xProfilingVlan);
  onEach(input_, vlans, &Dot1x::Dot1xProfilingDhcpVlan::macAddrAttr,
         &ProfiledHostsSm::handleDot1xMac);
  for (const VlanId vlan : table_->vlanHostDhcpInfo().keys()) prune(vlan);
}

void ProfiledHostsSm::handleDot1xProfilingVlan(VlanId vlan) {
  TRACE_ENTRY(" for vlanId: {}", vlan);
  if (dhcpOptionsProfilingEnabled(vlan, *input_)) return prune(vlan);
  TRACE(4, " Deleting vlanHostDhcpInfo");
  table_->vlanHostDhcpInfoDel(vlan);
}

void ProfiledHostsSm::handleDot1xMac(VlanId vlan, const Pelko::EthAddr& mac) {
  const auto profiled = input_->profilingVlan(vlan);
  if (profiled && profiled->macAddr(mac)) return;
  TRACE(4,
        "MAC {}, VLAN {} deleted from dot1xProfilingDhcpInput. Delete the corresponding DHCP "
        "options from hostDhcpInfoTable",
        mac, vlan);
  const auto hosts = table_->vlanHostDhcpInfo(vlan);
  if (!hosts) return;
  hosts->hostDhcpInfoDel(mac);
  if (hosts->hostDhcpInfo().empty()) table_->vlanHostDhcpInfoDel(vlan);
}

void ProfiledHostsSm::prune(VlanId vlan) {
  const auto profiled = input_->profilingVlan(vlan);
  if (!profiled) {
    table_->vlanHostDhcpInfoDel(vlan);
  } else if (const auto hosts = table_->vlanHostDhcpInfo(vlan)) {
    for (const Pelko::EthAddr& mac : hosts->hostDhcpInfo().keys()) {
      if (!profiled->macAddr(mac)) hosts->hostDhcpInfoDel(mac);
    }
  }
}

}  // namespace Bridging::DhcpSnooping
