#include "DhcpRelay/delegation/SyncRecords.h"

#include "DhcpRelay/delegation/AllotmentClock.h"
#include "platform/runtime/ClockSteps.h"
#include "platform/runtime/Value.h"

namespace Ip::Helper::DhcpRelay {

SyncRecords::SyncRecords(Fenna::Ptr<SyncReleases> stored)
    : stored_(stored ? std::move(stored) : Fenna::make<SyncReleases>()) {
  const StoredClock clock = readStoredClock(stored_->bootId(), stored_->utcOffset());
  std::vector<SyncReleaseAttrs> all;
  for (const auto& [name, release] : stored_->syncRelease()) all.push_back(release->attrs());
  stored_->syncReleaseDelAll();
  stored_->bootIdIs(clock.bootId);
  stored_->utcOffsetIs(clock.utcOffset);
  for (SyncReleaseAttrs& each : all) {
    if (clock.step) {
      each.time += *clock.step;
      each.until += *clock.step;
    } else {
      each.time = restoredAllotmentTime(each.time);
    }
    releaseIs({each.prefix, each.intfId}, each.duid, each.iaid, {each.time, each.sent}, each.until);
  }
  on(Fenna::Ptr<Vek::ClockSteps>(&Vek::clockSteps()), &Vek::ClockSteps::stepAttr,
     &SyncRecords::handleStep);
}

Fenna::String SyncRecords::nameOf(const ReleaseKey& key) {
  const auto& [at, duid, iaid] = key;
  return fmt::format("{} {} {} {}", at.intfId, at.prefix, Vek::toHex(duid), iaid);
}

void SyncRecords::store(const ReleaseKey& key, const Released& what, Fenna::Duration until) {
  const auto& [at, duid, iaid] = key;
  stored_->syncReleaseIs(nameOf(key))
      ->attrsIs({.intfId = at.intfId,
                 .prefix = at.prefix,
                 .duid = duid,
                 .iaid = iaid,
                 .time = what.time,
                 .sent = what.sent,
                 .until = until});
}

void SyncRecords::releaseIs(const PrefixIntfId& key, const Fenna::Bytes& duid, U32 iaid,
                            Released what, Fenna::Duration until) {
  const ReleaseKey named{key, duid, iaid};
  if (const auto earlier = releases_.find(named); earlier != releases_.end()) releaseDel(earlier);
  const Fenna::Duration left = std::max(until, what.time) - Vek::System::currentTimeUtc();
  if (left <= 0) return;
  const Fenna::Duration end = Vek::System::currentTime() + left;
  releases_.emplace(named, Release{what, end});
  ends_.emplace(end, named);
  store(named, what, std::max(until, what.time));
  if (releases_.size() > kMaxReleases) releaseDel(releases_.find(ends_.begin()->second));
  end_.timeMinIs(ends_.begin()->first);
}

// What is dated on this clock moves with it; when a release ends does not.
void SyncRecords::handleStep(Fenna::Duration step) {
  stored_->utcOffsetIs(stored_->utcOffset() + step);
  const Fenna::Duration now = Vek::System::currentTime();
  const Fenna::Duration utc = Vek::System::currentTimeUtc();
  for (auto& [key, release] : releases_) {
    release.what.time += step;
    store(key, release.what, utc + (release.end - now));
  }
}

const SyncRecords::Released* SyncRecords::releaseOf(const PrefixIntfId& key,
                                                    const Fenna::Bytes& duid, U32 iaid) const {
  const auto release = releases_.find({key, duid, iaid});
  return release == releases_.end() ? nullptr : &release->second.what;
}

void SyncRecords::releaseDel(const PrefixIntfId& key, const Fenna::Bytes& duid, U32 iaid) {
  if (const auto release = releases_.find({key, duid, iaid}); release != releases_.end()) {
    releaseDel(release);
  }
}

void SyncRecords::releaseDel(std::map<ReleaseKey, Release>::iterator release) {
  stored_->syncReleaseDel(nameOf(release->first));
  ends_.erase({release->second.end, release->first});
  releases_.erase(release);
}

void SyncRecords::handleEnd() {
  const Fenna::Duration now = Vek::System::currentTime();
  while (!ends_.empty() && ends_.begin()->first <= now) {
    releaseDel(releases_.find(ends_.begin()->second));
  }
  if (!ends_.empty()) end_.timeMinIs(ends_.begin()->first);
}

const SyncRecords::Held* SyncRecords::held(const PrefixIntfId& key) const {
  const auto held = held_.find(key);
  return held == held_.end() ? nullptr : &held->second;
}

std::size_t SyncRecords::heldBy(const Pelko::IpGenAddr& device) const {
  const auto count = heldBy_.find(device);
  return count == heldBy_.end() ? 0 : count->second;
}

void SyncRecords::heldIs(const PrefixIntfId& key, Held held) {
  heldDel(key);
  if (held.device) ++heldBy_[*held.device];
  held_.emplace(key, std::move(held));
}

void SyncRecords::heldDel(const PrefixIntfId& key) {
  const auto held = held_.find(key);
  if (held == held_.end()) return;
  if (const auto& device = held->second.device; device && --heldBy_[*device] == 0) {
    heldBy_.erase(*device);
  }
  held_.erase(held);
}

void SyncRecords::heldKeep(const std::function<bool(const PrefixIntfId&)>& keep) {
  for (auto held = held_.begin(); held != held_.end();) {
    const PrefixIntfId key = (held++)->first;
    if (!keep(key)) heldDel(key);
  }
}

}  // namespace Ip::Helper::DhcpRelay
