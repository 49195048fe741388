/*
 * Reduces the set of interfaces with servers and the alwaysOn setting to one decision per family,
 * and turns a change of that decision into a call of start or stop.
 */
#include "DhcpRelay/shadow/RunControlSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

template <class Family>
Vek::Scalar<bool>& runControl(Status& status) {
  return kIsV4<Family> ? status.dhcpRelayRunControlV4Attr : status.dhcpRelayRunControlV6Attr;
}

}  // namespace

template <class Family>
RunControlSm<Family>::RunControlSm(Inputs inputs) : in_(std::move(inputs)) {
  const auto decide = &RunControlSm::handleIntfsWithDhcpHelpers;
  on(in_.shadowConfig, &Config::alwaysOnAttr, decide);
  on(in_.intfCollection, &IntfsWithDhcpServer::activeInterfaceAttr, decide);
  handleIntfsWithDhcpHelpers();
  // The status outlives the process, so it can still say what an earlier one did.
  if (!dhcpRelayRunning_ && runControl<Family>(*in_.status).get()) handleDhcpRelayRunning();
}

template <class Family>
void RunControlSm<Family>::handleIntfsWithDhcpHelpers() {
  const bool run = !in_.intfCollection->activeInterface().empty() || in_.shadowConfig->alwaysOn();
  if (run && dhcpRelayRunning_) {
    TRACE(3, "dhcpRelayRunning{} is already true", Relay<Family>::kSuffix);
    return;
  }
  TRACE(3, "setting DhcpRelayRunning{} to {}", Relay<Family>::kSuffix, run);
  // The new value is stored first because handleDhcpRelayRunning reads the member to choose
  // between start and stop. When a stopped relay is to stay stopped, nothing is called.
  if (std::exchange(dhcpRelayRunning_, run) != run) handleDhcpRelayRunning();
}

template <class Family>
void RunControlSm<Family>::handleDhcpRelayRunning() {
  if (dhcpRelayRunning_) {
    TRACE(3, "Starting dhcpVrfSelectSm and dhcpRelaySm {}", kIsV4<Family> ? "v4" : "v6");
    in_.start();
  } else {
    TRACE(3, "Deleting dhcpVrfSelectSm and{}",
          kIsV4<Family> ? "dhcpRelaySm v4" : " dhcpRelaySm v6");
    in_.stop();
  }
  // Written after start or stop has returned, so the status does not announce machines that are
  // not there yet.
  runControl<Family>(*in_.status).is(dhcpRelayRunning_);
}

// The template bodies are in this file, so both families are instantiated here.
template class RunControlSm<IPv4>;
template class RunControlSm<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
