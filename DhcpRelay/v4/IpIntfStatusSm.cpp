/*
 * Mirrors one interface's addresses into the shared lookup table. The set of entered entries is
 * both the record of what to take out and the storage that the table points into, so the two
 * change together. A change of primary address or VRF rebuilds everything; a change of one
 * secondary touches only its own entry.
 */
#include "DhcpRelay/v4/IpIntfStatusSm.h"

namespace Ip::Helper::DhcpRelay {

IpIntfStatusSm::IpIntfStatusSm(Inputs inputs) : in_(std::move(inputs)) {
  using Sm = IpIntfStatusSm;
  on(in_.ipIntfStatus, &IpIntfStatus::l3StatusAttr, &Sm::handleL3Status);
  on(in_.ipIntfStatus, &IpIntfStatus::activeAddrWithMaskAttr, &Sm::handleAddrOrVrfChange);
  on(in_.ipIntfStatus, &IpIntfStatus::activeSecondaryWithMaskAttr, &Sm::handleSecondaryChange);
  handleL3Status();
}

void IpIntfStatusSm::handleL3Status() {
  // Drops the watch on the former L3 status before watching the current one, whose VRF may differ.
  l3Status_.clear();
  on(l3Status_, in_.ipIntfStatus->l3Status(), &L3::Intf::Status::vrfAttr,
     &IpIntfStatusSm::handleAddrOrVrfChange);
  handleAddrOrVrfChange();
}

void IpIntfStatusSm::handleAddrOrVrfChange() {
  const IpIntfStatus& status = *in_.ipIntfStatus;
  TRACE_ENTRY(" for interface {}", status.intfId());
  cleanUpIntfLookupTbl();
  enter(entryFor(status.activeAddrWithMask()));
  for (const auto& addr : status.activeSecondaryWithMask().keys()) handleSecondaryChange(addr);
}

void IpIntfStatusSm::handleSecondaryChange(const Pelko::IpAddrWithMask& addr) {
  TRACE_ENTRY(" address is: {}", addr);
  IntfLookupTbl::Entry entry = entryFor(addr);
  entry.secondary = true;
  // Called for additions and removals alike; the current status tells which. The secondary flag
  // keeps a removal from matching a primary entry with the same address.
  if (in_.ipIntfStatus->activeSecondaryWithMask(addr)) return enter(entry);
  if (const auto held = entered_.find(entry); held != entered_.end()) {
    // The table goes first, while the entry it points to still exists.
    in_.intfLookupTbl.remove(*held);
    entered_.erase(held);
  }
}

void IpIntfStatusSm::cleanUpIntfLookupTbl() {
  for (const auto& entry : entered_) in_.intfLookupTbl.remove(entry);
  entered_.clear();
}

IntfLookupTbl::Entry IpIntfStatusSm::entryFor(const Pelko::IpAddrWithMask& addr) const {
  const IpIntfStatus& status = *in_.ipIntfStatus;
  return {.intf = status.intfId(), .addr = addr, .vrf = status.vrf()};
}

void IpIntfStatusSm::enter(const IntfLookupTbl::Entry& entry) {
  if (entry.addr.address.isZero()) return;
  // Set nodes stay in place, so the pointer remains valid; a duplicate is not added again.
  if (const auto [held, added] = entered_.insert(entry); added) in_.intfLookupTbl.add(*held);
}

}  // namespace Ip::Helper::DhcpRelay
