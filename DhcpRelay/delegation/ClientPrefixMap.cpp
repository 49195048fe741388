#include "DhcpRelay/delegation/ClientPrefixMap.h"

namespace Ip::Helper::DhcpRelay {

void ClientPrefixMap::addPrefix(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  if (binding.duid().empty()) return;
  Client& client = clients_[binding.duid()];
  client.intfId = intf;
  client.prefixes.insert({binding.prefix(), intf});
}

void ClientPrefixMap::deletePrefix(const Pelko::IntfId& intf, const PrefixBinding& binding,
                                   Side otherSide) {
  const auto other = store_.getPrefixBinding(intf, binding.prefix(), otherSide);
  if (other && other->duid() == binding.duid()) {
    TRACE(4, " prefix: {} with duid: {} is already present. Not deleting", binding.prefix(),
          binding.duid());
    return;
  }
  erase(binding.duid(), {binding.prefix(), intf});
}

void ClientPrefixMap::erase(const Fenna::Bytes& duid, const PrefixIntfId& key) {
  const auto client = clients_.find(duid);
  if (client == clients_.end()) return;
  client->second.prefixes.erase(key);
  if (client->second.prefixes.empty()) clients_.erase(client);
}

bool ClientPrefixMap::reconcile(const PrefixIntfId& key, const Fenna::Bytes& duid, Side side) {
  if (duid.empty()) return false;
  const auto existing = store_.getPrefixBinding(key.intfId, key.prefix, side);
  if (existing && (!isWritten(existing->addrAttrs()) || existing->addrAttrs().immediateSync)) {
    TRACE(4, "returning immediateSync set, prefix: {}", key.prefix);
    return false;
  }
  // A binding from another VRF than its interface's has no claim on the prefix in this one.
  if (!existing || existing->addrAttrs().vrfName == in_.vrfNameFromIntfId(key.intfId)) {
    releaseOtherClient(key, duid, side);
  }
  return leaveOldIntf(key, duid, existing.get());
}

void ClientPrefixMap::releaseOtherClient(const PrefixIntfId& key, const Fenna::Bytes& duid,
                                         Side side) {
  for (const Pelko::IntfId& intf : store_.intfsWith(key.prefix)) {
    const auto held = store_.getPrefixBinding(intf, key.prefix);
    if (!held || held->duid() == duid || !isWritten(held->addrAttrs())) continue;
    if (!in_.dhcpRelayStatus->intfStatusHas(intf)) continue;
    if (held->addrAttrs().vrfName != in_.vrfNameFromIntfId(key.intfId)) continue;
    TRACE(3, " Duplicate prefix binding with different duid old: {} new: {}", held->duid(), duid);
    // A newer binding replaces it, which tells nobody that its client released it.
    if (side == Side::local && intf == key.intfId &&
        held == store_.getPrefixBinding(intf, key.prefix, Side::local)) {
      TRACE(3, " Replacing prefix binding of another client prefix: {} old duid: {} new duid: {}",
            key.prefix, held->duid(), duid);
      return deletePrefix(intf, *held, Side::peer);
    }
    TRACE(3,
          " Deleting prefix binding due to change in duid prefix: {} old duid: {} new duid: {} "
          "old intf: {} new intf: {}",
          key.prefix, held->duid(), duid, intf, key.intfId);
    return store_.releaseBinding(intf, *held);
  }
}

/// If the client is already bound on the new interface, the first binding on the old one decides
/// which of the two places is out of date.
bool ClientPrefixMap::leaveOldIntf(const PrefixIntfId& key, const Fenna::Bytes& duid,
                                   const PrefixBinding* existing) {
  const auto found = clients_.find(duid);
  if (found == clients_.end() || found->second.intfId == key.intfId) return false;
  const Client client = found->second;  // A copy: each release changes the map.
  TRACE(3, "intf change, oldIntf: {}, newIntfId: {}", client.intfId, key.intfId);

  for (const PrefixIntfId& recorded : client.prefixes) {
    TRACE(4, "Existing prefix: {}, Existing interface: {}", recorded.prefix, recorded.intfId);
    const auto ofClient = [&](Side side) {
      const auto binding = store_.getPrefixBinding(recorded.intfId, recorded.prefix, side);
      return binding && binding->duid() == duid;
    };
    // A failover or a remote device may have overwritten the binding with another client's.
    if (!ofClient(Side::local) && !ofClient(Side::peer)) erase(duid, recorded);
    const auto old = store_.getPrefixBinding(recorded.intfId, recorded.prefix);
    if (!old || old->duid() != duid || recorded.intfId != client.intfId) continue;

    if (existing && old->addrAttrs().allotmentTime > existing->addrAttrs().allotmentTime) {
      TRACE(3, " deleting current prefix: {}", key.prefix);
      store_.releaseBinding(key.intfId, *existing);
      return true;
    }
    existing = nullptr;
    store_.releaseBinding(recorded.intfId, *old);
  }
  return false;
}

}  // namespace Ip::Helper::DhcpRelay
