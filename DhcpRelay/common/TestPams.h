// Packet access modules that record what they are given, and neither send nor receive.
#pragma once

#include "platform/net/Pam.h"

namespace Ip::Helper::DhcpRelay {

class UdpTestPam : public Pelko::UdpPam {
  VEK_ENTITY(UdpTestPam);
  /// Equal contents are one entry.
  VEK_SET(Fenna::Bytes, txPktQueue);

  UdpTestPam() : UdpPam("") {}

 private:
  int txPktIsImpl(const Pelko::Pkt& pkt, const Pelko::UdpEnvelope& /*envelope*/) override {
    txPktQueueIs({pkt.data().begin(), pkt.data().end()});
    return 0;
  }
};

class RawTxTestPam : public Pelko::RawTxPam {
 public:
  RawTxTestPam() : RawTxPam("") {}

  /// The latest frame.
  const Fenna::Ptr<const Pelko::Pkt>& txPkt() const { return txPkt_; }

 private:
  int txPktIsImpl(const Pelko::Pkt& frame, U32 /*ifIndex*/, U32 /*tag*/) override {
    txPkt_ = frame.copy();
    return 0;
  }

  Fenna::Ptr<const Pelko::Pkt> txPkt_;
};

}  // namespace Ip::Helper::DhcpRelay
