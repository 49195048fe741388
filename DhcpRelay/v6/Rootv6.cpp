#include "DhcpRelay/v6/Rootv6.h"

#include "DhcpRelay/v6/DhcpRelaySmv6.h"

namespace Ip::Helper::DhcpRelay {

Rootv6::Rootv6(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  // The records outlive the process; the memberships of an earlier one ended with it.
  in_.ip6MulticastGroupsDhcpRelay->mcaddrDelAll();
  stop();
  dhcp6SmManager_.emplace(RunControlSm<IPv6>::Inputs{
      .shadowConfig = in_.dhcpRelayShadowConfig,
      .intfCollection = in_.intfCollectionv6,
      .status = in_.dhcpRelayStatus,
      .start = bind(&Rootv6::start),
      .stop = bind(&Rootv6::stop),
  });
}

Rootv6::~Rootv6() {
  dhcp6SmManager_.reset();
  stop();
}

void Rootv6::start() {
  restingRoutesSm_.reset();
  dhcpVrfSelectSmv6_.emplace(DhcpVrfSelectSmv6::Inputs{
      .ipStatus = in_.ip6Status,
      .servers = in_.dhcpRelayShadowConfig,
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .activeVrfDir = activeVrfDirv6_,
  });
  dhcpRelaySmv6_.emplace(in_, activeVrfDirv6_);
}

void Rootv6::stop() {
  dhcpVrfSelectSmv6_.reset();
  dhcpRelaySmv6_.reset();
  restingRoutesSm_.emplace(RestingRoutesSm::Inputs{
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .mlagDhcpRelayStatus = in_.mlagDhcpRelayStatus,
      .routeInputDir = in_.routeInputDir,
  });
}

void Rootv6::dumpState(const Moro::DumpContext& context, U32 indent) const {
  if (dhcpRelaySmv6_) dhcpRelaySmv6_->dumpState(context, indent);
}

}  // namespace Ip::Helper::DhcpRelay
