// The ways to destinations in one namespace: the devices by which the kernel routes each, learnt
// by a query on the first question and kept true by the kernel's notices, so that a packet reads a
// hashed table and asks the kernel nothing. Its answers are those that a query would give once the
// notice of a change has been read, and the kernel's sources read notices before the packets that
// follow them.
#pragma once

#include <list>
#include <unordered_map>

#include "platform/net/Network.h"

namespace Pelko {

class WayTable : public Fenna::Node {
 public:
  /// Its destinations are servers and relay targets, some for each of thousands of interfaces,
  /// but a packet may name one too: beyond this many, the way asked for least recently goes.
  static constexpr std::size_t kMostWays = 16384;

  /// The namespace's table, which every user of the namespace shares.
  static Fenna::Ptr<WayTable> of(const NamespaceName& netNs);

  /// The devices by which the kernel routes `destination`, none for the empty address. The
  /// reference holds until the next call.
  const std::vector<U32>& devices(const IpGenAddr& destination);
  /// The one device that a packet to `destination` would leave by, or 0.
  U32 chosen(const IpGenAddr& destination);

  std::size_t size() const { return entries_.size(); }
  /// How often the kernel has been asked.
  U64 queries() const { return queries_; }

  /// For of() alone.
  explicit WayTable(NamespaceName netNs);

 protected:
  ~WayTable() override;

 private:
  struct Hash {
    std::size_t operator()(const IpGenAddr& address) const;
  };
  struct Entry {
    Way way;
    bool chosenKnown = false;
    std::list<IpGenAddr>::iterator recent;
  };

  Entry& entry(const IpGenAddr& destination, bool choose);
  void changed(const RouteChange& change);

  NamespaceName netNs_;
  Fenna::Ptr<RouteSource> source_;
  std::unordered_map<IpGenAddr, Entry, Hash> entries_;
  /// The most recently asked first.
  std::list<IpGenAddr> recent_;
  U64 queries_ = 0;
};

}  // namespace Pelko
