/*
 * Checks the answers of an IPv6 prefix index, first on seven nested prefixes with answers worked
 * out by hand, then over 3000 random steps against a std::set that is walked in full. Both tests
 * gather what the index visits into a sorted set of strings, so neither depends on the order of
 * the visits.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/net/PrefixIndex.h"
#include "tests/unit/support/Rig.h"

namespace Pelko {
namespace {

using Testing::parse;

Ip6Prefix prefix6(const char* text) { return parse<Ip6Prefix>(text); }

template <class Index>
std::set<std::string> met(const Index& index, const Ip6Prefix& prefix, bool inside = false) {
  std::set<std::string> found;
  const auto collect = [&](const auto& entry) {
    found.insert(entry.first.stringValue());
    return true;
  };
  if (inside) {
    index.visitInside(prefix, collect);
  } else {
    index.visitMeeting(prefix, collect);
  }
  return found;
}

TEST(PrefixIndexTest, AnswersLongestMatchAndWhatMeetsAPrefix) {
  Ip6PrefixIndex<int> index;
  for (const char* text : {"::/0", "2001:db8::/32", "2001:db8:a::/48", "2001:db8:a::/56",
                           "2001:db8:a:1::/64", "2001:db8:b::/48", "2001:db9::/32"}) {
    index[prefix6(text)] = 1;
  }

  EXPECT_EQ(index.longestMatch(parse<Ip6Addr>("2001:db8:a:1::5"))->first,
            prefix6("2001:db8:a:1::/64"));
  // A /52 is matched only by prefixes no longer than itself: the stored /56 lies inside it, so the
  // /48 answers.
  EXPECT_EQ(index.longestMatch(prefix6("2001:db8:a::/52"))->first, prefix6("2001:db8:a::/48"));
  // A stored prefix is not its own parent, whereas the longest match may be the very prefix asked
  // about.
  EXPECT_EQ(index.findParent(prefix6("2001:db8:a::/56"))->first, prefix6("2001:db8:a::/48"));
  EXPECT_EQ(index.findParent(prefix6("::/0")), index.end());

  EXPECT_EQ(met(index, prefix6("2001:db8:a::/52")),
            (std::set<std::string>{"::/0", "2001:db8::/32", "2001:db8:a::/48", "2001:db8:a::/56",
                                   "2001:db8:a:1::/64"}));
  EXPECT_EQ(met(index, prefix6("2001:db8:a::/52"), true),
            (std::set<std::string>{"2001:db8:a::/56", "2001:db8:a:1::/64"}));
  EXPECT_EQ(met(index, prefix6("2001:db8::/32"), true),
            (std::set<std::string>{"2001:db8::/32", "2001:db8:a::/48", "2001:db8:a::/56",
                                   "2001:db8:a:1::/64", "2001:db8:b::/48"}));

  // Removing the last of a length stops the lookups at that length.
  EXPECT_TRUE(index.erase(prefix6("::/0")));
  EXPECT_FALSE(index.erase(prefix6("::/0")));
  // With ::/0 gone, nothing stored meets 3000::/16; before the erase, ::/0 did.
  EXPECT_FALSE(index.meets(prefix6("3000::/16")));
  EXPECT_TRUE(index.meets(prefix6("2001:db8:b:c::/64")));
}

TEST(PrefixIndexTest, AgreesWithAWalkOnRandomPrefixes) {
  std::mt19937 random(7);
  // Few distinct bits, so that prefixes nest and collide often.
  const auto draw = [&] {
    // Sixteen first bytes and four second ones, with lengths of 0 to 19. Masking makes draws that
    // differ only beyond the length equal, so at length 0 all become ::/0.
    Ip6Addr address;
    address.bytes[0] = U8(random() & 0xf0);
    address.bytes[1] = U8(random() & 0x81);
    const unsigned len = random() % 20;
    return Ip6Prefix{address.masked(len), U8(len)};
  };
  Ip6PrefixIndex<int> index;
  std::set<Ip6Prefix> stored;
  for (int step = 0; step < 3000; ++step) {
    const auto prefix = draw();
    if (random() % 3 == 0) {
      EXPECT_EQ(index.erase(prefix), stored.erase(prefix) == 1);
    } else {
      EXPECT_EQ(index.emplace(prefix, step).second, stored.insert(prefix).second);
    }
    const auto asked = draw();
    std::set<std::string> meeting, inside;
    std::optional<Ip6Prefix> longest;
    for (const auto& each : stored) {
      // An entry equal to the prefix asked about both covers it and lies within it. Against a /12,
      // a stored /8 can only cover and a stored /16 can only lie within.
      const bool covers = each.len <= asked.len && each.contains(asked.address);
      const bool within = asked.len <= each.len && asked.contains(each.address);
      if (covers || within) meeting.insert(each.stringValue());
      if (within) inside.insert(each.stringValue());
      // Two different prefixes of one length cannot both cover the same prefix, so no tie arises
      // here.
      if (covers && (!longest || each.len > longest->len)) longest = each;
    }
    ASSERT_EQ(met(index, asked), meeting) << asked.stringValue();
    ASSERT_EQ(met(index, asked, true), inside) << asked.stringValue();
    const auto match = index.longestMatch(asked);
    ASSERT_EQ(match == index.end() ? std::nullopt : std::optional(match->first), longest);
    ASSERT_EQ(index.size(), stored.size());
  }
}

}  // namespace
}  // namespace Pelko
