#include "DhcpRelay/delegation/BindingWatch.h"

#include <ranges>

namespace Ip::Helper::DhcpRelay {

std::vector<Pelko::IntfId> BindingWatch::intfsWith(const Pelko::Ip6Prefix& prefix) const {
  std::vector<Pelko::IntfId> intfs;
  const auto holders = records_.find(prefix);
  if (holders == records_.end()) return intfs;
  for (const auto& intf : std::views::keys(holders->second)) intfs.push_back(intf);
  return intfs;
}

std::vector<PrefixIntfId> BindingWatch::meeting(const Pelko::Ip6Prefix& prefix) const {
  std::vector<PrefixIntfId> keys;
  records_.visitMeeting(prefix, [&](const auto& holders) {
    for (const auto& intf : std::views::keys(holders.second)) keys.push_back({holders.first, intf});
    return true;
  });
  return keys;
}

void BindingWatch::handleBinding(const PrefixIntfId& key,
                                 const Fenna::Ptr<const PrefixBinding>& binding) {
  const auto holders = records_.find(key.prefix);
  Fenna::Ptr<const PrefixBinding> previous;
  if (holders != records_.end()) {
    if (const auto record = holders->second.find(key.intfId); record != holders->second.end()) {
      previous = record->second.binding;
      if (binding == previous) return;
      holders->second.erase(record);
      if (holders->second.empty()) records_.erase(holders);
    }
  }
  if (binding == previous) return;
  if (!binding) return removedAttr.announce({key.intfId, previous});
  track(key, binding);
  if (!previous) return addedAttr.announce({key.intfId, binding});
  changedAttr.announce({key.intfId, binding}, previous->addrAttrs());
}

// A record's callbacks keep an iterator to it, which is far smaller than its key. The record of a
// prefix is erased only with the record itself, so the iterator stays good while they live.
void BindingWatch::track(const PrefixIntfId& key, const Fenna::Ptr<const PrefixBinding>& binding) {
  const auto record = records_[key.prefix].try_emplace(key.intfId).first;
  record->second.binding = binding;
  const auto announce = [this, record](const PrefixBindingAttrs& previous) {
    changedAttr.announce({record->first, record->second.binding}, previous);
  };
  on(record->second.watch, binding, &PrefixBinding::addrAttrsAttr, announce);
  if (writes_ == Writes::addrAttrsAndDuid) {
    on(record->second.watch, binding, &PrefixBinding::duidAttr, [announce] { announce({}); });
  }
}

void BindingWatch::expiryIs(const PrefixIntfId& key, Fenna::Duration deadline) {
  const auto holders = records_.find(key.prefix);
  if (holders == records_.end()) return;
  const auto record = holders->second.find(key.intfId);
  if (record == holders->second.end()) return;
  auto& expiry = record->second.expiry;
  if (!expiry) {
    expiry.emplace(*this, [this, record] {
      expiredAttr.announce({record->first, record->second.binding});
    });
  }
  expiry->timeMinIs(deadline);
}

}  // namespace Ip::Helper::DhcpRelay
