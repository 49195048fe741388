// Smart relay on one interface: DHCPv4 adds the primary address to what both families do.
#pragma once

#include "DhcpRelay/subnets/AllSubnetsIntfSm.h"

namespace Ip::Helper::DhcpRelay {

class DhcpSmartRelayIntfSm : public AllSubnetsIntfSm<IPv4> {
 public:
  explicit DhcpSmartRelayIntfSm(const Inputs& inputs);

  /// The gateway of a request for which no choice was made. It outlives the primary address.
  const Gateway& lastPrimaryAddr() const { return lastPrimaryAddr_; }

 private:
  void handlePrimaryChange();

  Gateway lastPrimaryAddr_;
};

}  // namespace Ip::Helper::DhcpRelay
