#include "DhcpRelay/delegation/BindingWatch.h"

#include <ranges>

#include "DhcpRelay/delegation/PrefixMeeting.h"

namespace Ip::Helper::DhcpRelay {

std::vector<Pelko::IntfId> BindingWatch::intfsWith(const Pelko::Ip6Prefix& prefix) const {
  std::vector<Pelko::IntfId> intfs;
  for (auto record = records_.lower_bound({prefix, {}});
       record != records_.end() && record->first.prefix == prefix; ++record) {
    intfs.push_back(record->first.intfId);
  }
  return intfs;
}

std::vector<PrefixIntfId> BindingWatch::meeting(const Pelko::Ip6Prefix& prefix) const {
  std::vector<PrefixIntfId> keys;
  visitMeeting(
      records_, prefix,
      [](const Pelko::Ip6Prefix& first) {
        return PrefixIntfId{first, {}};
      },
      &PrefixIntfId::prefix, std::views::iota(U8(0), prefix.len),
      [&](const auto& record) {
        keys.push_back(record.first);
        return true;
      });
  return keys;
}

void BindingWatch::handleBinding(const PrefixIntfId& key,
                                 const Fenna::Ptr<const PrefixBinding>& binding) {
  const auto record = records_.find(key);
  const auto previous = record == records_.end() ? nullptr : record->second.binding;
  if (binding == previous) return;
  if (previous) records_.erase(record);
  if (!binding) return removedAttr.announce({key.intfId, previous});
  track(key, binding);
  if (!previous) return addedAttr.announce({key.intfId, binding});
  changedAttr.announce({key.intfId, binding}, previous->addrAttrs());
}

// A record's callbacks keep an iterator to it, which is far smaller than its key.
void BindingWatch::track(const PrefixIntfId& key, const Fenna::Ptr<const PrefixBinding>& binding) {
  const auto record = records_.try_emplace(key).first;
  record->second.binding = binding;
  const auto announce = [this, record](const PrefixBindingAttrs& previous) {
    changedAttr.announce({record->first.intfId, record->second.binding}, previous);
  };
  if (writes_ == Writes::any) {
    on(record->second.watch, binding, &PrefixBinding::anyAttr, [announce] { announce({}); });
  } else {
    on(record->second.watch, binding, &PrefixBinding::addrAttrsAttr, announce);
  }
}

void BindingWatch::expiryIs(const PrefixIntfId& key, Fenna::Duration deadline) {
  const auto record = records_.find(key);
  if (record == records_.end()) return;
  auto& expiry = record->second.expiry;
  if (!expiry) {
    expiry.emplace(*this, [this, record] {
      expiredAttr.announce({record->first.intfId, record->second.binding});
    });
  }
  expiry->timeMinIs(deadline);
}

}  // namespace Ip::Helper::DhcpRelay
