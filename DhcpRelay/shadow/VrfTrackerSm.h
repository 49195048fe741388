// Decides in which VRFs one family's relay has sockets. A VRF is open while the relay needs it and
// it is active in a namespace of its own; "default" is always open.
#pragma once

#include <set>

#include "DhcpRelay/shadow/VrfDhcpIntfsDir.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

class VrfTrackerSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir;
    Fenna::Ptr<const Ip::AllVrfStatusLocal> allVrfStatus;
    /// May throw Vek::Errno, which is logged; the VRF is then tried again until it opens.
    std::function<void(const L3::VrfName&, const Pelko::NamespaceName&)> open;
    /// Only for a VRF that is open. Deleting this machine closes nothing.
    std::function<void(const L3::VrfName&)> close;
    /// Whether an open VRF is closed and reopened when its namespace gets another name.
    bool followsNamespace = false;
  };

  explicit VrfTrackerSm(Inputs inputs);

 private:
  void handleActiveVrfDir();
  void handleVrfStatus(const L3::VrfName& vrf);
  void handleVrfAdd(const L3::VrfName& vrf, const Pelko::NamespaceName& netNs);
  void handleVrfDel(const L3::VrfName& vrf);
  /// Says once on standard error that a VRF which the relay needs does not exist.
  void sayIfMissing(const L3::VrfName& vrf);

  /// Where the VRF should be open, or none.
  std::optional<Pelko::NamespaceName> wantedNamespace(const L3::VrfName& vrf) const;

  Inputs in_;
  Vek::Table<L3::VrfName, Pelko::NamespaceName> open_;
  std::set<L3::VrfName> saidMissing_;
  Vek::Timer retry_{*this, &VrfTrackerSm::handleActiveVrfDir};
};

/// Whether a server's VRF is open, as the relay of either family finds it. If not, the VRF does not
/// exist here, is not active or could not be opened; that is traced, naming the VRF, and the
/// caller counts the request as dropped.
bool isServerVrfOpen(bool open, const L3::VrfName& vrf, const Pelko::IpGenAddr& server);

}  // namespace Ip::Helper::DhcpRelay
