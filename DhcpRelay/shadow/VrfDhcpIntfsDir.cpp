/*
 * Keeps a VRF's entry in the directory for as long as something refers to it: the first increment
 * creates it, and the decrement that brings its count to zero deletes it. The default VRF is only
 * looked up here, so its entry is neither created, counted nor deleted.
 */
#include "DhcpRelay/shadow/VrfDhcpIntfsDir.h"

namespace Ip::Helper::DhcpRelay {

void activeVrfInc(VrfDhcpIntfsDir& dir, const L3::VrfName& vrf, const Pelko::IntfId& intf) {
  constexpr const char* kTraceHandle = "DhcpVrfSelectSm";
  TRACE_ENTRY(" for {}", vrf);
  const bool counted = !vrf.isDefault();
  const auto entry = counted ? dir.vrfDhcpIntfsIs(vrf) : dir.vrfDhcpIntfs(vrf);
  if (counted) entry->countInc();
  if (entry && !intf.empty()) entry->clientIntfIs(intf);
  if (counted) TRACE(3, " Adding {} to activeVrfDir: Reference count = {}", vrf, entry->count());
}

void activeVrfDec(VrfDhcpIntfsDir& dir, const L3::VrfName& vrf, const Pelko::IntfId& intf) {
  constexpr const char* kTraceHandle = "DhcpVrfSelectSm";
  TRACE_ENTRY(" for {}", vrf);
  const bool counted = !vrf.isDefault();
  const auto entry = dir.vrfDhcpIntfs(vrf);
  if (!entry) {
    if (counted) TRACE(2, " Fail to remove {} from activeVrfDir: ", vrf);
    return;
  }
  if (counted) {
    TRACE(3, " Removing {} from activeVrfDir: Reference count = {}", vrf, entry->count());
    entry->countDec();
  }
  if (!intf.empty()) entry->clientIntfDel(intf);
  // With two client interfaces and one server in a VRF, the count is 3 and the entry goes at the
  // third release.
  if (counted && entry->count() == 0) {
    TRACE(3, " Deleting {}", vrf);
    dir.vrfDhcpIntfsDel(vrf);
  }
}

}  // namespace Ip::Helper::DhcpRelay
