/*
 * Checks that toggles come from JSON files read once, when the directory is set, and that anything
 * wrong in a file costs one warning and leaves the default. The fixture collects log lines through
 * a sink while each test writes DhcpLib.json and asks for the toggle's state.
 */
#include <gmock/gmock.h>

#include <fstream>

#include "platform/runtime/Log.h"
#include "platform/services/Toggles.h"
#include "tests/unit/support/Rig.h"

namespace Flipset {
namespace {

using testing::ElementsAre, testing::HasSubstr, testing::IsEmpty;

struct TogglesTest : testing::Test {
  TogglesTest() {
    Vek::logSinkIs([this](const std::string& line) { log.push_back(line); });
  }
  // The sink refers to this fixture, so it is taken out before the log is destroyed.
  ~TogglesTest() override {
    Vek::logSinkIs(nullptr);
    directoryIs("");
  }

  /// Writes DhcpLib.json, and reads the directory as a start does.
  void libraryFileIs(std::string_view text) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // directory is read.
    std::ofstream(directory.path() + "/DhcpLib.json") << text;
    directoryIs(directory.path());
  }
  // The default asked for is true, so a false can only come from the file.
  bool tunnelReplies() {
    return getToggleState("DhcpLib.json", "DhcpRelayTunnelEncapReplies", true);
  }

  Testing::TemporaryDirectory directory;
  std::vector<std::string> log;
};

TEST_F(TogglesTest, EachFileIsCheckedAtStartAndWhatIsWrongKeepsItsDefault) {
  const std::string file = directory.path() + "/DhcpLib.json";
  const struct {
    const char* text;
    std::string warning;
  } cases[] = {
      {R"({"DhcpRelayTunnelEncapReplies": "no"})",
       file + ".DhcpRelayTunnelEncapReplies: \"no\" is not true or false; it is ignored"},
      {R"({"DhcpRelayTunelEncapReplies": false})",
       file + ".DhcpRelayTunelEncapReplies: is not a toggle of this file; it is ignored"},
      {R"({"DhcpRelayTunnelEncapReplies": false)", file + ": "},
      {"[]", file + ": [] is not an object from toggle name to true or false; its toggles keep "
                    "their defaults"},
  };
  // ElementsAre with one matcher also demands that there is no second warning.
  for (const auto& [text, warning] : cases) {
    log.clear();
    libraryFileIs(text);
    EXPECT_THAT(log, ElementsAre(HasSubstr(warning))) << text;
    EXPECT_TRUE(tunnelReplies()) << text;
  }

  log.clear();
  libraryFileIs(R"({"DhcpRelayTunnelEncapReplies": false, "DhcpInfoOptParserRefactored": true})");
  EXPECT_THAT(log, IsEmpty());
  EXPECT_FALSE(tunnelReplies());
  // A file is read at start only.
  std::ofstream(file) << R"({"DhcpRelayTunnelEncapReplies": true})";
  EXPECT_FALSE(tunnelReplies());
}

TEST_F(TogglesTest, AMissingFileOrNameGivesTheDefault) {
  directoryIs(directory.path());
  EXPECT_TRUE(tunnelReplies());
  libraryFileIs("{}");
  // The default is the caller's: here false, for a file that does not exist.
  EXPECT_FALSE(getToggleState("DhcpRelay.json", "DhcpRelayPrefixBindingSyncV6", false));
  EXPECT_THAT(log, IsEmpty());
}

}  // namespace
}  // namespace Flipset
