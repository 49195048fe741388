// The start of the persistence machine. After a restart of the agent alone the status has kept the
// bindings, and the file is made to match it. After a reboot (a reload) the status is empty, and
// the rows that are still valid go back into it, their allotment times read as AllotmentClock.h
// says.
#include <unordered_set>

#include "DhcpRelay/delegation/AllotmentClock.h"
#include "DhcpRelay/delegation/PrefixDelegationPersistenceSm.h"

namespace Ip::Helper::DhcpRelay {

using Sm = PrefixDelegationPersistenceSm;

void Sm::handleReconciliationOfPdRoutes() {
  TRACE_ENTRY();
  if (!enabled()) return database_.deletePdRoutesDatabase();
  if (in_.dhcpRelayStatus->pdReconciliation() == PdRoutesReconciliation::reconciled) {
    reconcilingOnRestart();
  } else {
    reconcilingOnReload();
  }
  writeBacklog();
}

void Sm::reconcilingOnRestart() {
  TRACE_ENTRY();
  std::unordered_set<const PrefixBinding*> stored;
  database_.readAllDhcpRoutesFromDatabase([&](const PdRoute& route) {
    const auto binding = bindingOf(route.key);
    if (binding && binding->addrAttrs() == route.addrAttrs && binding->source() == route.source &&
        sentTimeOf(route.key.intfId, *binding) == route.sentTime) {
      stored.insert(binding.get());
    } else {
      intfPrefixBacklog_.insert(route.key);
    }
  });
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& binding) {
    if (stored.contains(&binding)) return;
    intfPrefixBacklog_.insert({intf, binding.prefix(), binding.addrAttrs().vrfName});
  });
}

void Sm::reconcilingOnReload() {
  TRACE_ENTRY();
  database_.readAllDhcpRoutesFromDatabase([&](const PdRoute& stored) {
    PdRoute route = stored;
    route.addrAttrs.allotmentTime = restoredAllotmentTime(stored.addrAttrs.allotmentTime);
    if (!isValidRoute(route)) return void(intfPrefixBacklog_.insert(route.key));
    const auto intfStatus = in_.dhcpRelayStatus->intfStatus(route.key.intfId);
    const auto binding = intfStatus->prefixBindingIs(route.key.pbAssignedAddr);
    binding->duidIs(route.duid);
    binding->sourceIs(route.source);
    binding->addrAttrsIs(route.addrAttrs);
    if (route.addrAttrs != stored.addrAttrs) intfPrefixBacklog_.insert(route.key);
    // A remote device's copy is published again as it came, as it is after a restart.
    if (route.sentTime && in_.published) {
      PrefixBindingAttrs sent = route.addrAttrs;
      sent.allotmentTime = *route.sentTime;
      const auto published =
          in_.published->intfStatusIs(route.key.intfId)->prefixBindingIs(route.key.pbAssignedAddr);
      published->duidIs(route.duid);
      published->sourceIs(Source::remote);
      published->addrAttrsIs(sent);
    }
  });
}

bool Sm::isValidRoute(const PdRoute& route) const {
  if (!in_.dhcpRelayStatus->intfStatusHas(route.key.intfId)) return false;
  const auto ip6Intf = in_.ip6Status->intf(route.key.intfId);
  if (ip6Intf && ip6Intf->vrf() != route.key.vrfName) return false;
  const PrefixBindingAttrs& attrs = route.addrAttrs;
  return attrs.allotmentTime + attrs.validLifeTime > Vek::System::currentTimeUtc();
}

}  // namespace Ip::Helper::DhcpRelay
