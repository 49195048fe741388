/*
 * Makes the relay's machines when RunControlSm calls start, and destroys them when it calls stop.
 * The directories belong to Root and not to the machines, so each start hands the new machines the
 * same ones.
 */
#include "DhcpRelay/v4/Root.h"

namespace Ip::Helper::DhcpRelay {

Root::Root(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  // Comes after in_ is set, since start() reads it and is handed over here as a callback.
  smManager_.emplace(RunControlSm<IPv4>::Inputs{
      .shadowConfig = in_.dhcpRelayShadowConfig,
      .intfCollection = in_.intfCollectionv4,
      .status = in_.dhcpRelayStatus,
      .start = bind(&Root::start),
      .stop = bind(&Root::stop),
  });
}

void Root::start() {
  dinselSm_.emplace(dinselRecord_, dinselRequest_);
  dhcpRelayServerIpSm_.emplace(DhcpRelayServerIpSm::Inputs{
      .drShadowConfig = in_.dhcpRelayShadowConfig,
      .dinselRequestDir = dinselRequest_,
      .dinselRecordDir = dinselRecord_,
      .intfServerIpDir = dhcpRelayIntfServerIp_,
      .ownAddresses = in_.ownAddresses,
  });
  dhcpVrfSelectSm_.emplace(DhcpVrfSelectSmv4::Inputs{
      .ipStatus = in_.ipStatus,
      .servers = dhcpRelayIntfServerIp_,
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .activeVrfDir = activeVrfDirv4_,
  });
  dhcpRelaySm_.emplace(in_, dhcpRelayIntfServerIp_, activeVrfDirv4_);
}

void Root::stop() {
  dinselSm_.reset();
  dhcpRelayServerIpSm_.reset();
  dhcpVrfSelectSm_.reset();
  dhcpRelaySm_.reset();
}

}  // namespace Ip::Helper::DhcpRelay
