#include "host/KernelRoutes.h"

namespace Host {

KernelRoutes::KernelRoutes(Fenna::Ptr<Vaultra::EntityManager> em)
    : em_(std::move(em)),
      vrfStatus_(em_->getEntity<Ip::AllVrfStatusLocal>("ip/vrf/status/local")),
      routeInputDir_(em_->getEntity<Vek::Dir<Routing::VrfRouteInputs>>("routing6/vrf/input")) {
  constexpr auto kVrfs = &Ip::AllVrfStatusLocal::vrfAttr;
  on(vrfStatus_, kVrfs, &KernelRoutes::handleVrf);
  onEach(vrfStatus_, kVrfs, &Ip::VrfStatusLocal::stateAttr, &KernelRoutes::handleVrf);
  for (const L3::VrfName& vrf : vrfStatus_->vrf().keys()) handleVrf(vrf);

  // The journal may know VRFs that have gone since.
  for (const std::string& name : routeInputDir_->entity().keys()) {
    const auto vrf = L3::VrfName::parse(name);
    if (!vrf || !tables_.contains(*vrf)) routeInputDir_->entityDel(name);
  }
}

void KernelRoutes::handleVrf(const L3::VrfName& vrf) {
  const auto status = vrfStatus_->vrf(vrf);
  if (!status || status->state() != Ip::VrfState::active) {
    tables_.erase(vrf);
    routeInputDir_->entityDel(vrf.stringValue());
    return;
  }
  const Pelko::NamespaceName& netNs = status->networkNamespace();
  tables_.emplace(vrf, KernelRouteTable::Inputs{
                           .netNs = netNs,
                           .kni = em_->mount<KernelNetInfo::Status>(KernelNetInfo::pathOf(netNs)),
                           .routeInputs = routeInputDir_->entityIs(vrf.stringValue()),
                       });
}

}  // namespace Host
