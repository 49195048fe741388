#include "platform/net/WayTable.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <random>

namespace Pelko {
namespace {

using Registry = std::map<std::pair<NamespaceName, NetNsIdentity>, WayTable*>;

Registry& tables() {
  static auto* const all = new Registry;  // Outlives a table of a static.
  return *all;
}

/// A packet chooses the addresses, so their hash is keyed.
const std::array<U64, 6> kHashKey = [] {
  std::random_device device;
  std::array<U64, 6> key;
  for (U64& word : key) word = U64(device()) << 32 | device();
  return key;
}();

/// The two halves of the whole product, folded: one multiplication mixes two words.
U64 folded(U64 a, U64 b) {
#ifdef __SIZEOF_INT128__
  const auto product = static_cast<unsigned __int128>(a) * b;
  return U64(product) ^ U64(product >> 64);
#else
  // Of the halves of the factors, where the compiler has no whole product.
  const U64 lowLow = (a & 0xffffffff) * (b & 0xffffffff);
  const U64 highLow = (a >> 32) * (b & 0xffffffff);
  const U64 lowHigh = (a & 0xffffffff) * (b >> 32);
  const U64 middle = (lowLow >> 32) + (highLow & 0xffffffff) + (lowHigh & 0xffffffff);
  const U64 low = middle << 32 | (lowLow & 0xffffffff);
  const U64 high = (a >> 32) * (b >> 32) + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32);
  return low ^ high;
#endif
}

template <class Addr>
PrefixOf<Addr> hostPrefix(const IpGenAddr& address) {
  return {Addr::from(address.bytes()), Addr::kBits};
}

const Way kNoWay;

}  // namespace

// The hash reads a question as five words of its bytes, in place of field by field: each address
// is its family and sixteen bytes (an IPv4 one zero beyond its four); then come the protocol, a
// byte of padding, which it masks, and the ports. Equality compares the same bytes.
static_assert(std::is_trivially_copyable_v<RouteQuestion> && sizeof(RouteQuestion) == 40 &&
              offsetof(RouteQuestion, source) == 17 && offsetof(RouteQuestion, protocol) == 34 &&
              offsetof(RouteQuestion, sourcePort) == 36);

std::size_t WayTable::Hash::operator()(const RouteQuestion& question) const noexcept {
  const auto word = [&question](std::size_t at) {
    U64 value;
    std::memcpy(&value, reinterpret_cast<const char*>(&question) + at, sizeof value);
    return value;
  };
  // Byte 35, the padding, is of no value.
  constexpr U64 kPadding =
      std::endian::native == std::endian::little ? U64(0xff) << 24 : U64(0xff) << 32;
  const U64 front = folded(word(0) ^ kHashKey[0], word(8) ^ kHashKey[1]);
  const U64 middle = folded(word(16) ^ kHashKey[2], word(24) ^ kHashKey[3]);
  return folded(front ^ (word(32) & ~kPadding) ^ kHashKey[4], middle ^ kHashKey[5]);
}

Fenna::Ptr<WayTable> WayTable::of(const NamespaceName& netNs) {
  const NetNsIdentity identity = identityOf(netNs);
  if (const auto known = tables().find({netNs, identity}); known != tables().end()) {
    return known->second;
  }
  return Fenna::make<WayTable>(netNs, identity);
}

WayTable::WayTable(NamespaceName netNs, NetNsIdentity identity)
    : netNs_(std::move(netNs)),
      identity_(identity),
      source_(
          network().watchRoutes(netNs_, [this](const RouteChange& change) { changed(change); })) {
  tables()[{netNs_, identity_}] = this;
}

WayTable::~WayTable() { tables().erase({netNs_, identity_}); }

const Way& WayTable::way(const RouteQuestion& question, bool choose, Named named) {
  if (question.destination.empty()) return kNoWay;
  const auto usable = [&](Entries::iterator entry) {
    return entry != entries_.end() && (entry->second.chosenKnown || !choose);
  };
  if (const auto found = entries_.find(question); !source_->behind() && usable(found)) {
    std::list<Key>& list = recent(found->second.named);
    list.splice(list.begin(), list, found->second.recent);
    return found->second.way;
  }
  // The notices that wait may drop any entry; what stands after them is true, unless more wait
  // than a turn reads.
  source_->catchUp();
  const bool behind = source_->behind();
  if (const auto found = entries_.find(question); !behind && usable(found)) {
    return found->second.way;
  }

  ++queries_;
  asking_ = true;
  changedWhileAsking_ = false;
  auto answer = source_->ask(question, choose);
  asking_ = false;
  if (!answer || changedWhileAsking_ || behind) {
    // It serves the packet that asked, and teaches nothing.
    ++unkept_;
    TRACE(3, "not keeping the way to {} in namespace {}: {}", question.destination, netNs_,
          !answer  ? "the kernel gave no answer"
          : behind ? "notices wait that are not yet read"
                   : "the routes changed while the kernel answered");
    passing_ = answer ? std::move(*answer) : Way{};
    return passing_;
  }
  return keep(question, std::move(*answer), choose, named).way;
}

WayTable::Entry& WayTable::keep(const RouteQuestion& question, Way way, bool choose, Named named) {
  if (const auto known = entries_.find(question); known != entries_.end()) forget(known);
  std::list<Key>& list = recent(named);
  if (list.size() >= kMostWays) forget(entries_.find(*list.back()));
  auto [placed, added] = entries_.try_emplace(question);
  const Key key = &placed->first;
  Entry& entry = placed->second;
  entry.way = std::move(way);
  entry.chosenKnown = choose || entry.way.devices.size() <= 1;
  entry.named = named;
  entry.recent = list.insert(list.begin(), key);
  for (const U32 device : entry.way.devices)
    entry.byDevice.push_back(byDevice_.emplace(device, key));
  for (const U32 id : entry.way.nextHops) entry.byNextHop.push_back(byNextHop_.emplace(id, key));
  entry.bySource = bySource_.emplace(question.source, key);
  if (question.destination.isV6()) {
    byDestination6_[hostPrefix<Ip6Addr>(question.destination)].push_back(key);
  } else {
    byDestination_[hostPrefix<IpAddr>(question.destination)].push_back(key);
  }
  return entry;
}

void WayTable::forget(Entries::iterator found) {
  const RouteQuestion& question = found->first;
  Entry& entry = found->second;
  recent(entry.named).erase(entry.recent);
  for (const auto link : entry.byDevice) byDevice_.erase(link);
  for (const auto link : entry.byNextHop) byNextHop_.erase(link);
  bySource_.erase(entry.bySource);
  const auto unindex = [&](auto& index, const auto& prefix) {
    const auto at = index.find(prefix);
    std::erase(at->second, &question);
    if (at->second.empty()) index.erase(at);
  };
  if (question.destination.isV6()) {
    unindex(byDestination6_, hostPrefix<Ip6Addr>(question.destination));
  } else {
    unindex(byDestination_, hostPrefix<IpAddr>(question.destination));
  }
  entries_.erase(found);
}

void WayTable::forget(std::vector<Key> keys) {
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Copies, since a key lives in the entry that goes.
  std::vector<RouteQuestion> questions;
  questions.reserve(keys.size());
  for (const Key key : keys) questions.push_back(*key);
  for (const RouteQuestion& question : questions) forget(entries_.find(question));
}

void WayTable::changed(const RouteChange& change) {
  if (asking_) changedWhileAsking_ = true;
  std::vector<Key> keys;
  const auto collect = [&](const Links& links, U32 id) {
    for (auto [at, end] = links.equal_range(id); at != end; ++at) keys.push_back(at->second);
  };
  const auto collectInside = [&](const auto& index, const auto& prefix) {
    index.visitInside(prefix, [&](const auto& each) {
      keys.insert(keys.end(), each.second.begin(), each.second.end());
      return true;
    });
  };
  using Kind = RouteChange::Kind;
  switch (change.kind) {
    case Kind::everything:
      if (!entries_.empty()) TRACE(3, "forgetting the ways of namespace {}", netNs_);
      entries_.clear();
      for (auto& list : recent_) list.clear();
      byDestination_.clear();
      byDestination6_.clear();
      byDevice_.clear();
      byNextHop_.clear();
      bySource_.clear();
      return;
    case Kind::route:
      if (change.network.isV6() && !byDestination6_.empty()) {
        const U8 length = U8(std::min(change.length, 128U));
        collectInside(byDestination6_,
                      Ip6Prefix{Ip6Addr::from(change.network.bytes()).masked(length), length});
      } else if (change.network.isV4() && !byDestination_.empty()) {
        const U8 length = U8(std::min(change.length, 32U));
        collectInside(
            byDestination_,
            PrefixOf<IpAddr>{IpAddr::from(change.network.bytes()).masked(length), length});
      }
      break;
    case Kind::link:
      // One that comes up, by its administrator or its carrier, may bring back routes by it with
      // no notice of theirs (`ignore_routes_with_linkdown`), and such a route may take the way to
      // any destination. Of a link not yet heard of, it is not known whether it was down.
      if (!change.up) {
        linksUp_.erase(change.ifIndex);
      } else if (linksUp_.insert(change.ifIndex).second) {
        return changed({});
      }
      collect(byDevice_, change.ifIndex);
      break;
    case Kind::address:
      collect(byDevice_, change.ifIndex);
      for (auto [at, end] = bySource_.equal_range(change.address); at != end; ++at) {
        keys.push_back(at->second);
      }
      break;
    case Kind::nextHop: collect(byNextHop_, change.nextHop); break;
  }
  // Most notices, of routes that no server's way uses, find nothing.
  if (!keys.empty()) forget(std::move(keys));
}

}  // namespace Pelko
