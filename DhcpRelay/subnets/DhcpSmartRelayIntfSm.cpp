/*
 * Keeps the primary address among the interface's subnets and remembers it as the fallback
 * gateway, once at construction and again at each change.
 */
#include "DhcpRelay/subnets/DhcpSmartRelayIntfSm.h"

namespace Ip::Helper::DhcpRelay {

DhcpSmartRelayIntfSm::DhcpSmartRelayIntfSm(const Inputs& inputs) : AllSubnetsIntfSm(inputs) {
  on(ipIntfStatus(), &IpIntfStatus::activeAddrWithMaskAttr,
     &DhcpSmartRelayIntfSm::handlePrimaryChange);
  handlePrimaryChange();
}

void DhcpSmartRelayIntfSm::handlePrimaryChange() {
  TRACE_ENTRY();
  handleAddrChange(lastPrimaryAddr_);  // It stays in the table if it has become a secondary.
  const Gateway& primary = ipIntfStatus()->activeAddrWithMask();
  // With no primary left, returning here keeps the last non-zero one as the fallback gateway.
  if (primary.address.isZero()) return;
  TRACE(3, " adding new entry for primary IP address: {}", primary.address);
  subnets_.add(primary);
  lastPrimaryAddr_ = primary;
}

}  // namespace Ip::Helper::DhcpRelay
