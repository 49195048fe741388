// Keeps one family's directory of active VRFs while that family's relay runs. Each relaying
// interface holds a reference on its own VRF, and each of its servers one on the server's VRF.
#pragma once

#include <set>

#include "DhcpRelay/common/Family.h"
#include "DhcpRelay/shadow/VrfDhcpIntfsDir.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

/// Where a family's servers are listed by interface.
template <class Family>
struct ServerInput;

template <>
struct ServerInput<IPv4> {
  using Dir = IntfServerIpDir;
  static constexpr auto members = &Dir::drIntfServerIpAttr;
  static constexpr auto servers = &IntfServerIp::serverIpAttr;
};

template <>
struct ServerInput<IPv6> {
  using Dir = ShadowConfig;
  static constexpr auto members = &Dir::intfConfigAttr;
  static constexpr auto servers = &IntfConfig::serverIp6Attr;
};

template <class Family>
class DhcpVrfSelectSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const typename Layer3<Family>::Status> ipStatus;
    Fenna::Ptr<const typename ServerInput<Family>::Dir> servers;
    Fenna::Ptr<const Status> dhcpRelayStatus;
    Fenna::Ptr<VrfDhcpIntfsDir> activeVrfDir;
  };

  /// Rebuilds the directory from scratch. Deleting the machine leaves the directory as it is.
  explicit DhcpVrfSelectSm(Inputs inputs);

 private:
  static constexpr const char* kTraceHandle = "DhcpVrfSelectSm";

  void handleAllIpIntfStatus();
  void handleIpIntfStatus(const Pelko::IntfId& intf);
  void followL3Status(const Pelko::IntfId& intf);
  void handleIntfVrf(const Pelko::IntfId& intf);
  void handleServerSet(const Pelko::IntfId& intf);
  void handleServerIp(const Pelko::IntfId& intf, const VrfIpSrcIntfSrcIp& server);
  void relayingIs(const Pelko::IntfId& intf, bool relaying);

  auto intfStatus(const Pelko::IntfId& intf) const;
  auto serverSet(const Pelko::IntfId& intf) const;
  bool hasServers(const Pelko::IntfId& intf) const;

  Inputs in_;
  Vek::Table<Pelko::IntfId, L3::VrfName> currentVrf_;
  /// Each holds a reference on its currentVrf_.
  std::set<Pelko::IntfId> intfsWithDhcpServer_;
  /// The servers that hold a reference.
  std::map<Pelko::IntfId, std::set<VrfIpSrcIntfSrcIp>> counted_;
  std::map<Pelko::IntfId, Vek::Watch> l3Status_;
};

using DhcpVrfSelectSmv4 = DhcpVrfSelectSm<IPv4>;
using DhcpVrfSelectSmv6 = DhcpVrfSelectSm<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
