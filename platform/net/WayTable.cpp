#include "platform/net/WayTable.h"

#include <map>
#include <random>

namespace Pelko {
namespace {

std::map<NamespaceName, WayTable*>& tables() {
  static auto* const all = new std::map<NamespaceName, WayTable*>;  // Outlives a table of a static.
  return *all;
}

/// A packet chooses the addresses, so their hash is keyed.
const std::array<U64, 2> kHashKey = [] {
  std::random_device device;
  return std::array<U64, 2>{U64(device()) << 32 | device(), U64(device()) << 32 | device()};
}();

U64 mix(U64 value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9;
  value ^= value >> 27;
  value *= 0x94d049bb133111eb;
  return value ^ (value >> 31);
}

}  // namespace

std::size_t WayTable::Hash::operator()(const IpGenAddr& address) const {
  const Ip6Addr bytes = Ip6Addr::from(address.bytes());
  return mix(mix(bytes.wordAt(0) ^ kHashKey[0] ^ U64(address.af())) ^ bytes.wordAt(8) ^
             kHashKey[1]);
}

Fenna::Ptr<WayTable> WayTable::of(const NamespaceName& netNs) {
  if (const auto known = tables().find(netNs); known != tables().end()) return known->second;
  return Fenna::make<WayTable>(netNs);
}

WayTable::WayTable(NamespaceName netNs)
    : netNs_(std::move(netNs)),
      source_(
          network().watchRoutes(netNs_, [this](const RouteChange& change) { changed(change); })) {
  tables()[netNs_] = this;
}

WayTable::~WayTable() { tables().erase(netNs_); }

const std::vector<U32>& WayTable::devices(const IpGenAddr& destination) {
  return entry(destination, false).way.devices;
}

U32 WayTable::chosen(const IpGenAddr& destination) { return entry(destination, true).way.chosen; }

WayTable::Entry& WayTable::entry(const IpGenAddr& destination, bool choose) {
  const auto found = entries_.find(destination);
  if (found != entries_.end() && (found->second.chosenKnown || !choose)) {
    recent_.splice(recent_.begin(), recent_, found->second.recent);
    return found->second;
  }
  ++queries_;
  auto way = source_->ask(destination, choose);
  if (found != entries_.end()) {
    // Only the choice was missing.
    Entry& known = found->second;
    if (way) known = {std::move(*way), true, known.recent};
    recent_.splice(recent_.begin(), recent_, known.recent);
    return known;
  }
  if (!way) {
    // The kernel did not answer: nothing is learnt.
    static Entry unknown;
    unknown = {};
    return unknown;
  }
  if (entries_.size() >= kMostWays) {
    entries_.erase(recent_.back());
    recent_.pop_back();
  }
  recent_.push_front(destination);
  return entries_[destination] = {std::move(*way), choose, recent_.begin()};
}

void WayTable::changed(const RouteChange& change) {
  if (change.network.empty() || change.length == 0) {
    if (!entries_.empty()) TRACE(3, "forgetting the ways of namespace {}", netNs_);
    entries_.clear();
    recent_.clear();
    return;
  }
  for (auto each = entries_.begin(); each != entries_.end();) {
    if (!change.covers(each->first)) {
      ++each;
      continue;
    }
    recent_.erase(each->second.recent);
    each = entries_.erase(each);
  }
}

}  // namespace Pelko
