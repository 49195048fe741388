/*
 * Checks that an agent told of a failed mount throws and stays unstarted, and that the recording
 * test senders keep what they are given for a test to read back.
 */
#include <gtest/gtest.h>

#include "DhcpRelay/common/TestPams.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

TEST(AgentTest, AFailedMountStartsNothing) {
  const Testing::Rig rig;
  const auto agent = Fenna::make<Agent>("DhcpRelay");
  EXPECT_THROW(agent->doMountsComplete(Vaultra::MountStatus::mountFailure, rig.em),
               std::runtime_error);
  EXPECT_FALSE(agent->mountsComplete() || agent->ready() || agent->agentCommandCallback());
}

TEST(AgentTest, TheTestModulesRecordInPlaceOfSending) {
  const auto pkt = Fenna::make<Pelko::Pkt>(Fenna::bytesOf("data"));
  const auto udp = Fenna::make<UdpTestPam>();
  const auto raw = Fenna::make<RawTxTestPam>();
  EXPECT_TRUE(udp->txPktIs(*pkt, {}) && udp->txPktIs(*pkt, {}) && raw->txPktIs(*pkt, 1));
  EXPECT_EQ(udp->txPktCount(), 2U);
  // Two sends of the one packet raise the count to 2, yet the queue ends with a single entry.
  EXPECT_EQ(udp->txPktQueue().size(), 1U);
  EXPECT_EQ(Fenna::textOf(raw->txPkt()->data()), "data");
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
