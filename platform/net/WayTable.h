// The ways of sends in one namespace: the devices by which the kernel routes each question (its
// destination, source, protocol and ports, since rules and routes may choose by any of them),
// learnt by a query on the first question and kept true by the kernel's notices, so that a packet
// reads a hashed table and asks the kernel nothing.
//
// Its answers are those that a query would give once the notice of a change has been read, in any
// order of events: before it asks, it reads the notices that wait, as a step of its own, and finds
// the entry again after that; an answer during which a notice came is used once and not kept, and
// so is none that is not whole. It believes the kernel alone (RouteQuery.h).
//
// A notice drops only the ways that it can change, found by an index: a route's, those to
// destinations inside its prefix; a link's, those by the link; an address's, those by its link or
// from it; a next-hop object's, those by it. A rule, lost notices, or a link that comes up (which
// may bring back its routes with no notice of theirs) drops every way. While the source is behind,
// more notices waiting than a turn reads, no kept way is trusted: the kernel answers, and its
// answer is not kept.
//
// Destinations that a configuration names (servers, relay targets) and those that a packet names
// (a tunnel's far end, where another agent sent a request) are kept apart, each within its bound,
// so that no sender can push the ways of the servers out.
#pragma once

#include <list>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/net/NetNs.h"
#include "platform/net/Network.h"
#include "platform/net/PrefixIndex.h"

namespace Pelko {

class WayTable : public Fenna::Node {
 public:
  /// Who chose the destination of a question.
  enum class Named : U8 { byConfiguration, byPacket };
  /// The destinations of either kind, some for each of thousands of interfaces: beyond this many,
  /// the way of that kind asked for least recently goes.
  static constexpr std::size_t kMostWays = 16384;

  /// The namespace's table, which every user of the namespace shares. A namespace made again
  /// under the same name gets another.
  static Fenna::Ptr<WayTable> of(const NamespaceName& netNs);

  /// The devices by which the kernel routes `question`, none for the empty destination. The
  /// reference holds until the next call.
  const std::vector<U32>& devices(const RouteQuestion& question,
                                  Named named = Named::byConfiguration) {
    return way(question, false, named).devices;
  }
  /// The one device that a packet of `question` would leave by, or 0.
  U32 chosen(const RouteQuestion& question, Named named = Named::byConfiguration) {
    return way(question, true, named).chosen;
  }

  std::size_t size() const { return entries_.size(); }
  /// How often the kernel has been asked.
  U64 queries() const { return queries_; }
  /// Questions whose answer was not kept: the kernel gave none in full, or a notice came during it.
  U64 unkept() const { return unkept_; }

  /// For of() alone.
  WayTable(NamespaceName netNs, NetNsIdentity identity);

 protected:
  ~WayTable() override;

 private:
  // Noexcept, so that an entry holds no copy of its hash: a lookup that hits then reads one line
  // of its entry less.
  struct Hash {
    std::size_t operator()(const RouteQuestion& question) const noexcept;
  };
  using Key = const RouteQuestion*;
  using Links = std::multimap<U32, Key>;
  // What a lookup reads comes first, beside the question.
  struct Entry {
    bool chosenKnown = false;
    Named named = Named::byConfiguration;
    std::list<Key>::iterator recent;
    Way way;
    std::vector<Links::iterator> byDevice;
    std::vector<Links::iterator> byNextHop;
    std::multimap<IpGenAddr, Key>::iterator bySource;
  };
  using Entries = std::unordered_map<RouteQuestion, Entry, Hash>;

  const Way& way(const RouteQuestion& question, bool choose, Named named);
  Entry& keep(const RouteQuestion& question, Way way, bool choose, Named named);
  void forget(Entries::iterator entry);
  void forget(std::vector<Key> keys);
  void changed(const RouteChange& change);
  std::list<Key>& recent(Named named) { return recent_[unsigned(named)]; }

  NamespaceName netNs_;
  NetNsIdentity identity_;
  Fenna::Ptr<RouteSource> source_;
  Entries entries_;
  /// Of each kind, the most recently asked first.
  std::array<std::list<Key>, 2> recent_;
  /// The questions by destination, one entry for each destination.
  IpPrefixIndex<std::vector<Key>> byDestination_;
  Ip6PrefixIndex<std::vector<Key>> byDestination6_;
  Links byDevice_;
  Links byNextHop_;
  std::multimap<IpGenAddr, Key> bySource_;
  /// The links that are up and have carrier, as their notices said.
  std::unordered_set<U32> linksUp_;
  /// A question to the kernel is under way, and a notice came during it.
  bool asking_ = false;
  bool changedWhileAsking_ = false;
  /// The answer that is used once.
  Way passing_;
  U64 queries_ = 0;
  U64 unkept_ = 0;
};

}  // namespace Pelko
