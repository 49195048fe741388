#include "platform/net/Pam.h"

#include "platform/runtime/Log.h"

namespace Pelko {

void Pam::deliver(Received&& received) {
  received_ = std::move(received);
  readableCountInc();
}

Pam::~Pam() { reportGone(this); }

bool Pam::sent(int error, const UdpEnvelope& envelope, std::size_t bytes) {
  txError_ = error;
  if (error != 0) {
    refused(error, envelope, bytes);
    return false;
  }
  ++txPktCount_;
  return true;
}

void Pam::heldSendFailed(int error, const UdpEnvelope& envelope, std::size_t bytes) {
  --txPktCount_;
  refused(error, envelope, bytes);
}

void Pam::refused(int error, const UdpEnvelope& envelope, std::size_t bytes) {
  if (envelope.tag != 0 && refusalHandler_) return refusalHandler_(envelope, error, bytes);
  Vek::logWarning("{}: cannot send: {}", name_, std::strerror(error));
}

UdpPam::UdpPam(std::string name, const UdpBinding& binding)
    : Pam(std::move(name)),
      socket_(network().openUdp(binding, [this](Received&& pkt) { deliver(std::move(pkt)); })) {}

// The socket outlives the module if it is in the middle of a batch.
UdpPam::~UdpPam() {
  if (socket_) socket_->hasNotificationActiveIs(false);
}

void UdpPam::txTosIs(U8 tos) {
  if (const int error = socket_ ? socket_->tosIs(tos) : 0) {
    Vek::logWarning("{}: cannot set the type of service: {}", name(), std::strerror(error));
  }
}

void UdpPam::txTtlIs(U8 ttl) {
  if (const int error = socket_ ? socket_->ttlIs(ttl) : 0) {
    Vek::logWarning("{}: cannot set the time to live: {}", name(), std::strerror(error));
  }
}

int UdpPam::handleMcastGroup(const Ip6Addr& group, bool join, U32 ifIndex) {
  return socket_ ? socket_->membershipIs(group, ifIndex, join) : EBADF;
}

int UdpPam::txPktIsImpl(const Pkt& pkt, const UdpEnvelope& envelope) {
  return socket_->send(pkt.data(), envelope, report());
}

RawTxPam::RawTxPam(std::string name, const NamespaceName& netNs)
    : Pam(std::move(name)), socket_(network().openFrames({.netNs = netNs}, nullptr)) {}

int RawTxPam::txPktIsImpl(const Pkt& frame, U32 ifIndex, U32 tag) {
  return socket_->send(frame.data(), ifIndex, tag, report());
}

EthDevPam::EthDevPam(std::string name, const CaptureBinding& binding)
    : Pam(std::move(name)),
      ifIndex_(binding.ifIndex),
      socket_(network().openFrames(binding, [this](Received&& pkt) { deliver(std::move(pkt)); })),
      ownsSocket_(true) {}

EthDevPam::EthDevPam(std::string name, U32 ifIndex, Fenna::Ptr<FrameSocket> shared)
    : Pam(std::move(name)), ifIndex_(ifIndex), socket_(std::move(shared)), ownsSocket_(false) {}

EthDevPam::~EthDevPam() {
  if (ownsSocket_) socket_->hasNotificationActiveIs(false);
}

}  // namespace Pelko
