/*
 * Writes trace records through TRACE into a ring file in a temporary directory and checks the text
 * read back, and in one test the raw bytes. Each test sets the directory before it initializes the
 * ring, since the file is created there. A level has its own slots, while serials run across the
 * levels and give the order in which records are read. One ring is open at a time, so a test
 * closes its own before it ends.
 */
#include <gmock/gmock.h>

#include <ctime>

#include "platform/runtime/Fd.h"
#include "platform/runtime/Trace.h"
#include "tests/unit/support/Rig.h"

namespace {

using testing::HasSubstr, testing::Not;

TEST(TraceTest, KeepsTheLatestOfEachLevelAndSkipsWhatIsOff) {
  const Testing::TemporaryDirectory directory;
  Zipmark::directoryIs(directory.path());
  Zipmark::initialize("Test-%d.qt", {1, 1});
  // The line break must come out escaped, as \x0a, so that a record stays on one line.
  TRACE(0, "rare {} {} {} {}", Testing::ip("1::2"), -3, true, "a\nb");
  // Too long for a record: the text is cut and ends in an ellipsis, and the argument after it is
  // lost.
  TRACE(0, "long {} {}", std::string(1000, 'x'), 1);
  std::vector<U8> bytes(22);
  // Multiples of 17 cut to a byte: 15 gives ff, 16 gives 272 - 256 = 10 in hex, and 21 gives 65.
  // The 22 bytes fill one dump line of 20 and leave 2 for the next.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = U8(i * 17);
  TRACE(0, "bytes {} {} {}", Testing::parse<Pelko::EthAddr>("02:00:0a:ff:00:c1"),
        Fenna::ByteView(bytes).first(3), Fenna::ByteView(bytes));
  // Overruns level 1 many times over, which must not push out the records of level 0.
  for (int i = 0; i < 100; ++i) TRACE(1, "routine {}.", i);
  int evaluated = 0;
  // Only levels 0 and 1 were given a size. A level that is off must not even evaluate its
  // arguments.
  TRACE(2, "off {}", ++evaluated);
  Zipmark::close();

  const std::string ring = Zipmark::read();
  EXPECT_THAT(ring, HasSubstr("rare 1::2 -3 true a\\x0ab\n"));
  EXPECT_THAT(ring, HasSubstr("xxx ...\n"));
  EXPECT_THAT(ring, HasSubstr("bytes 02:00:0a:ff:00:c1 001122 \n"
                              "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 10 21 32 43 \n"
                              "54 65 \n"));
  EXPECT_THAT(ring, Not(HasSubstr("routine 0.")));
  EXPECT_THAT(ring, testing::EndsWith("routine 99.\n"));
  EXPECT_EQ(evaluated, 0);
}

TEST(TraceTest, FillsInEachFormatAsFmtWould) {
  const Testing::TemporaryDirectory directory;
  Zipmark::directoryIs(directory.path());
  Zipmark::initialize("Test-%d.qt", {1});
  TRACE(0, "numbers {} {} {} {}", 0.5, 1e21, U64(-1), S64(-7));
  TRACE(0, "{:02x} and {}", 10U, "x");
  TRACE(0, "{} then {:>3}", 1, 2);
  TRACE(0, "unmatched } {}", 1);
  TRACE(0, "open {", 1);
  TRACE(0, "{}{} at the ends {}", 'a', false, Testing::ip("10.0.0.1"));
  const std::string ring = Zipmark::readSince(0);
  // The colon before and the line break after each text pin down the whole message, so nothing
  // extra can slip in at either end.
  for (const char* text :
       {": numbers 0.5 1e+21 18446744073709551615 -7\n", ": 0a and x\n", ": 1 then   2\n",
        ": unmatched } {}\n", ": open {\n", ": 97false at the ends 10.0.0.1\n"}) {
    EXPECT_THAT(ring, HasSubstr(text));
  }
  Zipmark::close();
}

// A level of size 1 holds 16 records: the mark falls in one that has wrapped around, and in one
// that has not.
TEST(TraceTest, ReadsTheRecordsAfterASerialFromTheOpenRing) {
  const Testing::TemporaryDirectory directory;
  Zipmark::directoryIs(directory.path());
  Zipmark::initialize("Test-%d.qt", {1, 1});
  EXPECT_EQ(Zipmark::readSince(0), "");
  // Four more than the 16 slots, so level 0 has wrapped before the mark is taken, while level 1
  // holds a single record.
  for (int i = 0; i < 20; ++i) TRACE(0, "before {}", i);
  TRACE(1, "early");
  const U64 mark = Zipmark::lastSerial();
  // The levels' records come out in the order in which they were written.
  for (int i = 0; i < 5; ++i) {
    TRACE(0, "after {}", i);
    TRACE(1, "between {}", i);
  }
  TRACE(1, "late {}", Testing::ip("10.0.0.1"));

  const std::string since = Zipmark::readSince(mark);
  EXPECT_THAT(since, Not(HasSubstr("before")));
  EXPECT_THAT(since, Not(HasSubstr("early")));
  EXPECT_THAT(since, testing::ContainsRegex(
                         "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} 0 "
                         "Platform TraceTest.cpp:[0-9]+ .*: after 0\n"));
  EXPECT_THAT(since, testing::EndsWith("late 10.0.0.1\n"));
  // Five "after", five "between" and one "late".
  EXPECT_EQ(std::ranges::count(since, '\n'), 11);
  // As read() gives the same records from the file.
  const std::string all = Zipmark::read();
  EXPECT_THAT(all, testing::EndsWith(since));
  EXPECT_EQ(Zipmark::readSince(Zipmark::lastSerial()), "");
  Zipmark::close();
  EXPECT_EQ(Zipmark::readSince(0), "");
}

// Tools read the ring's file: a record's bytes stay where they are.
TEST(TraceTest, LaysOutARecordInTheFileAsToolsReadIt) {
  const Testing::TemporaryDirectory directory;
  Zipmark::directoryIs(directory.path());
  Zipmark::initialize("Test.qt", {1});
  const auto before = std::time(nullptr);
  TRACE(0, "at {} {}", Testing::ip("10.0.0.1"), "ab");
  Zipmark::close();

  const std::string file = Vek::readFile(directory.path() + "/Test.qt");
  constexpr std::size_t kFirstSlot = 16 + (1 << 19);  // After the serial, the sites and their size.
  ASSERT_GE(file.size(), kFirstSlot + 256);
  const auto slot = Fenna::bytesOf(file).subspan(kFirstSlot, 256);
  const auto number = [&](std::size_t at, std::size_t size) {
    U64 value = 0;
    // Numbers are stored with the lowest byte first, so this goes from the last byte to the first:
    // 2, 0, 0, 0 gives 2.
    for (std::size_t i = size; i-- > 0;) value = value << 8 | slot[at + i];
    return value;
  };
  EXPECT_EQ(number(0, 8), 1U);  // Serial.
  EXPECT_NEAR(double(number(8, 8)), double(before), 2.0);
  EXPECT_EQ(number(16, 4), 2U);  // The first site in the table.
  EXPECT_LT(number(20, 2), 1000U);
  EXPECT_EQ(number(22, 1), 0U);  // Level.
  EXPECT_EQ(number(23, 1), 10U);
  // The address takes six bytes, ending in its four octets; the string takes four, its length of 2
  // ahead of its text.
  EXPECT_THAT(slot.subspan(24, 10), testing::ElementsAre(6, 4, 10, 0, 0, 1, 0, 2, 'a', 'b'));
}

}  // namespace
