// The control socket's server, on a clock that the test moves.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "host/ControlServer.h"
#include "tests/unit/support/FakeClock.h"
#include "tests/unit/support/Rig.h"

namespace Host {
namespace {

class Refusing final : public ControlServer::Handler {
 public:
  Answer get(std::string_view /*path*/) override { throw std::runtime_error("no get"); }
  void set(const Vaultra::StateDocument& /*document*/) override {}
  AgentBase::AgentCommandCallback::Result command(int /*fd*/,
                                                  const std::string& /*text*/) override {
    return AgentBase::AgentCommandCallback::Result::unknown;
  }
};

TEST(ControlServerTest, AClientHasItsTimeForItsWholeRequestNotForEachPart) {
  Testing::FakeClock clock;
  const Testing::TemporaryDirectory runDir;
  Refusing handler;
  ControlServer server(runDir.path(), handler);
  const ControlSocketAddress address(runDir.path(), "the test's client");
  const Vek::Fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket");
  ASSERT_EQ(connect(client.get(), address.get(), ControlSocketAddress::kSize), 0);
  const auto trickle = [&] {
    ASSERT_EQ(send(client.get(), "S", 1, MSG_NOSIGNAL), 1);
    clock.advance(0);
  };
  const auto isOpen = [&] {
    char byte = 0;
    return recv(client.get(), &byte, 1, MSG_PEEK) < 0 && errno == EAGAIN;
  };

  trickle();
  for (int part = 0; part < 2; ++part) {
    clock.advance(20);
    trickle();
    EXPECT_TRUE(isOpen()) << "after " << 20 * (part + 1) << " s";
  }
  clock.advance(20);
  std::string answer(100, '\0');
  const ssize_t length = recv(client.get(), answer.data(), answer.size(), 0);
  ASSERT_GT(length, 0) << "still open 60 s after the client came";
  answer.resize(std::size_t(length));
  EXPECT_EQ(answer, kRefused + std::string("the request was not sent within 60 s"));
}

}  // namespace
}  // namespace Host
