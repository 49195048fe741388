#include "DhcpRelay/delegation/BindingTracker.h"

namespace Ip::Helper::DhcpRelay {

std::vector<Pelko::IntfId> BindingTracker::intfsWith(const Pelko::Ip6Prefix& prefix) const {
  std::vector<Pelko::IntfId> intfs;
  for (auto record = records_.lower_bound({prefix, {}});
       record != records_.end() && record->first.prefix == prefix; ++record) {
    intfs.push_back(record->first.intfId);
  }
  return intfs;
}

void BindingTracker::handleBinding(const PrefixIntfId& key,
                                   const Fenna::Ptr<const PrefixBinding>& binding) {
  const auto record = records_.find(key);
  const auto previous = record == records_.end() ? nullptr : record->second.binding;
  if (binding == previous) return;
  if (previous) records_.erase(record);
  if (!binding) return handlers_.removed(key.intfId, *previous);
  track(key, binding);
  if (!previous) return handlers_.added(key.intfId, *binding);
  handlers_.changed(key.intfId, *binding, previous->addrAttrs());
}

// A record's callbacks keep an iterator to it rather than a copy of its key. They take what they
// need out of it first, since the handler may remove the record.

void BindingTracker::track(const PrefixIntfId& key,
                           const Fenna::Ptr<const PrefixBinding>& binding) {
  const Records::iterator record = records_.try_emplace(key).first;
  record->second.binding = binding;
  on(record->second.watch, binding, &PrefixBinding::addrAttrsAttr,
     [this, record](const PrefixBindingAttrs& previous) {
       const Pelko::IntfId intf = record->first.intfId;
       handlers_.changed(intf, *record->second.binding, previous);
     });
}

void BindingTracker::expiryIs(const PrefixIntfId& key, Fenna::Duration deadline) {
  const Records::iterator record = records_.find(key);
  if (record == records_.end()) return;
  auto& expiry = record->second.expiry;
  if (!expiry) {
    expiry.emplace(*this, timerWheel_, [this, record] {
      const Pelko::IntfId intf = record->first.intfId;
      const auto binding = record->second.binding;
      handlers_.expired(intf, *binding);
    });
  }
  expiry->timeMinIs(deadline);
}

}  // namespace Ip::Helper::DhcpRelay
