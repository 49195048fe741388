#include <gmock/gmock.h>

#include "platform/runtime/Trace.h"
#include "tests/unit/support/Rig.h"

namespace {

using testing::HasSubstr, testing::Not;

TEST(TraceTest, KeepsTheLatestOfEachLevelAndSkipsWhatIsOff) {
  const Testing::TemporaryDirectory directory;
  Zipmark::directoryIs(directory.path());
  Zipmark::initialize("Test-%d.qt", {1, 1});
  TRACE(0, "rare {} {} {} {}", Testing::ip("1::2"), -3, true, "a\nb");
  TRACE(0, "long {} {}", std::string(1000, 'x'), 1);
  for (int i = 0; i < 100; ++i) TRACE(1, "routine {}.", i);
  int evaluated = 0;
  TRACE(2, "off {}", ++evaluated);
  Zipmark::close();

  const std::string ring = Zipmark::read();
  EXPECT_THAT(ring, HasSubstr("rare 1::2 -3 true a\\x0ab\n"));
  EXPECT_THAT(ring, HasSubstr("xxx ...\n"));
  EXPECT_THAT(ring, Not(HasSubstr("routine 0.")));
  EXPECT_THAT(ring, testing::EndsWith("routine 99.\n"));
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
