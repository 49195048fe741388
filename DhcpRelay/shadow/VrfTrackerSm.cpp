/*
 * Compares the namespace in which a VRF should be open with the one in which it is, and calls the
 * owner's open and close callbacks to settle the difference. Changes to the needed VRFs, to the
 * known VRFs, or to a VRF's state or namespace lead to the same decision, which is worked out
 * afresh from the inputs. A failed open arms a timer that repeats the decision for the needed
 * VRFs.
 */
#include "DhcpRelay/shadow/VrfTrackerSm.h"

#include "DhcpRelay/common/Refuse.h"
#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// Shorter than a client's first retransmission, so that a port set free costs one attempt at most.
constexpr Fenna::Duration kRetryDelay = 2;

}  // namespace

VrfTrackerSm::VrfTrackerSm(Inputs inputs) : in_(std::move(inputs)) {
  const auto decide = &VrfTrackerSm::handleVrfStatus;
  const auto vrfs = &AllVrfStatusLocal::vrfAttr;
  on(in_.activeVrfDir, &VrfDhcpIntfsDir::vrfDhcpIntfsAttr, decide);
  on(in_.allVrfStatus, vrfs, decide);
  onEach(in_.allVrfStatus, vrfs, &VrfStatusLocal::stateAttr, decide);
  onEach(in_.allVrfStatus, vrfs, &VrfStatusLocal::networkNamespaceAttr, decide);
  handleActiveVrfDir();
}

void VrfTrackerSm::handleActiveVrfDir() {
  TRACE_ENTRY();
  for (const L3::VrfName& vrf : in_.activeVrfDir->vrfDhcpIntfs().keys()) handleVrfStatus(vrf);
}

std::optional<Pelko::NamespaceName> VrfTrackerSm::wantedNamespace(const L3::VrfName& vrf) const {
  const auto defaultNamespace = Pelko::NamespaceName::defaultNamespace();
  if (vrf.isDefault()) return defaultNamespace;
  if (!in_.activeVrfDir->vrfDhcpIntfsHas(vrf)) return std::nullopt;
  const auto status = in_.allVrfStatus->vrf(vrf);
  if (!status || status->state() != VrfState::active) return std::nullopt;
  // The default namespace belongs to the VRF "default". Another VRF that still names it counts as
  // not ready, and is closed if it was open.
  if (status->networkNamespace() == defaultNamespace) return std::nullopt;
  return status->networkNamespace();
}

void VrfTrackerSm::handleVrfStatus(const L3::VrfName& vrf) {
  TRACE_ENTRY(" for {}", vrf);
  const auto netNs = wantedNamespace(vrf);
  if (!netNs) sayIfMissing(vrf);
  netNs ? handleVrfAdd(vrf, *netNs) : handleVrfDel(vrf);
}

void VrfTrackerSm::sayIfMissing(const L3::VrfName& vrf) {
  if (!in_.activeVrfDir->vrfDhcpIntfsHas(vrf) || in_.allVrfStatus->vrfHas(vrf)) return;
  // The set is not emptied, so a VRF that appears and vanishes again is not reported a second
  // time.
  if (!saidMissing_.insert(vrf).second) return;
  Vek::logWarning("VRF {} does not exist: the requests for its servers are dropped", vrf);
}

void VrfTrackerSm::handleVrfAdd(const L3::VrfName& vrf, const Pelko::NamespaceName& netNs) {
  if (const auto* current = open_.find(vrf)) {
    if (*current == netNs || !in_.followsNamespace) {
      TRACE(2, " vrfSm for vrf {} already exists ", vrf);
      return;
    }
    handleVrfDel(vrf);
  }
  try {
    in_.open(vrf, netNs);
    // Recorded only after open has returned. If open throws, the VRF still counts as closed, so
    // close is not called for it and the next decision tries again.
    open_.put(vrf, netNs);
  } catch (const Vek::Errno& error) {
    Vek::logError("cannot relay in VRF {}: {}", vrf, error.what());
    // A timer already armed keeps its time, so several failures share one retry instead of pushing
    // it back.
    if (!retry_.armed()) retry_.timeMinIs(Vek::System::currentTime() + kRetryDelay);
  }
}

void VrfTrackerSm::handleVrfDel(const L3::VrfName& vrf) {
  // take both tests and forgets the VRF, so close runs once for each successful open.
  if (open_.take(vrf)) return in_.close(vrf);
  TRACE(3, " vrfSm for vrf {} does not exist ", vrf);
}

bool isServerVrfOpen(bool open, const L3::VrfName& vrf, const Pelko::IpGenAddr& server) {
  REFUSE_IF(!open, 1,
            " Not relaying to server {} in vrf {}: the VRF does not exist, is not active or could "
            "not be opened. Dropping packet.",
            server, vrf);
  return true;
}

}  // namespace Ip::Helper::DhcpRelay
