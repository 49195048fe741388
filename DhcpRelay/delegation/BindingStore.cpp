#include "DhcpRelay/delegation/BindingStore.h"

namespace Ip::Helper::DhcpRelay {

Fenna::Ptr<const PrefixBinding> BindingStore::getPrefixBinding(const Pelko::IntfId& intf,
                                                               const Pelko::Ip6Prefix& prefix,
                                                               Side side) const {
  return side == Side::local ? findBinding(*in_.dhcpRelayStatus, intf, prefix)
                             : findBinding(*in_.mlagDhcpRelayStatus, intf, prefix);
}

Fenna::Ptr<const PrefixBinding> BindingStore::getPrefixBinding(
    const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix) const {
  const auto local = getPrefixBinding(intf, prefix, Side::local);
  return local ? local : getPrefixBinding(intf, prefix, Side::peer);
}

std::vector<Pelko::IntfId> BindingStore::intfsWith(const Pelko::Ip6Prefix& prefix) const {
  std::vector<Pelko::IntfId> intfs;
  std::ranges::set_union(local_.intfsWith(prefix), peer_.intfsWith(prefix),
                         std::back_inserter(intfs));
  return intfs;
}

void BindingStore::addBinding(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix,
                              PrefixBindingAttrs attrs, const Fenna::Bytes& duid) const {
  const auto vrf = in_.activeVrfDir->vrfDhcpIntfs(attrs.vrfName);
  const auto member = in_.dhcpRelayStatus->intfStatus(intf);
  if (!vrf || !vrf->clientIntfHas(intf) || !member) {
    TRACE(1, "Interface: {} no longer present in intfsInVrf of vrf: {}. Skipping binding addition",
          intf, attrs.vrfName);
    return;
  }
  auto binding = member->prefixBinding(prefix);
  if (!binding) {
    TRACE(3, "Didn't find prefix binding for {}. Creating new", prefix);
    binding = member->prefixBindingIs(prefix);
  }
  // First: the reactions to the attributes read them. What the relay allots is its own, a copy
  // that it renews too.
  binding->duidIs(duid);
  binding->sourceIs(Source::local);
  attrs.allotmentTime = Vek::System::currentTimeUtc();
  binding->addrAttrsIs(std::move(attrs));
  TRACE(4, "Added prefix with new duid: {}", duid);
}

void BindingStore::releaseBinding(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix,
                                  PrefixBindingAttrs attrs, const Fenna::Bytes& duid) const {
  const auto local = getPrefixBinding(intf, prefix, Side::local);
  if (!local && !getPrefixBinding(intf, prefix, Side::peer)) {
    TRACE(4, "Prefix: {} in release req not present in bindings collection ", prefix);
    return;
  }
  attrs.immediateSync = true;
  addBinding(intf, prefix, std::move(attrs), duid);
  if (!local) TRACE(4, "Prefix: {}from peer bindings released", prefix);
  removeBinding(intf, prefix);
}

void BindingStore::removeBinding(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix) const {
  if (const auto member = in_.dhcpRelayStatus->intfStatus(intf)) member->prefixBindingDel(prefix);
}

}  // namespace Ip::Helper::DhcpRelay
