/*
 * Picks an interface's source address for an IPv6 destination by ranking the usable entries of
 * `addr` and keeping the highest.
 */
#include "platform/types/Ip.h"

namespace Ip6 {
namespace {

bool isLinkScoped(const Pelko::Ip6Addr& address) {
  constexpr U8 kLinkScope = 2;
  // The scope is the low four bits of a group's second byte: 2 in ff02::1:2, 5 in ff05::2.
  return address.isMulticast() ? (address.bytes[1] & 0x0f) <= kLinkScope : address.isLinkLocal();
}

/// The leading bits that the two share, up to the length of the source's prefix.
unsigned commonPrefixLen(const Pelko::Ip6AddrWithMask& source, const Pelko::Ip6Addr& destination) {
  unsigned bits = 0;
  // 2001:db8:a::1/64 and 2001:db8:b::1 share 47 bits.
  while (bits < source.len && source.address.masked(bits + 1) == destination.masked(bits + 1)) {
    ++bits;
  }
  return bits;
}

}  // namespace

Pelko::Ip6Addr IntfStatus::sourceAddressForDestination(const Pelko::Ip6Addr& destination) const {
  const bool onLink = isLinkScoped(destination);
  Pelko::Ip6Addr best;
  std::tuple<bool, bool, bool, unsigned> bestRank;
  for (const auto& [source, info] : addr().items()) {
    const Pelko::Ip6Addr& address = source.address;
    if (!address.isGlobalUnicast() && !(onLink && address.isLinkLocal())) continue;
    // Rules 1, 2, 3 and 8 of section 5.
    const std::tuple rank{address == destination, address.isLinkLocal() == onLink, !info.deprecated,
                          commonPrefixLen(source, destination)};
    // The zero test admits a first candidate ranked {false, false, false, 0}, which does not
    // exceed the initial rank. On a tie the earlier address stays.
    if (best.isZero() || rank > bestRank) std::tie(best, bestRank) = std::tie(address, rank);
  }
  return best;
}

}  // namespace Ip6
