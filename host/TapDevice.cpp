#include "host/TapDevice.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/net/NetNs.h"
#include "platform/runtime/Log.h"

namespace Host {
namespace {

// The most that a tap allows, so that it carries whatever a port does.
constexpr int kMtu = 65521;
constexpr std::size_t kMaxFrameBytes = kMtu + 18;
constexpr int kFramesPerTurn = 16;

/// Without a link-local address the device is silent, and no global server applies to it.
void disableIpv6(const std::string& device) {
  const std::string path = "/proc/sys/net/ipv6/conf/" + device + "/disable_ipv6";
  if (const Vek::Fd file(open(path.c_str(), O_WRONLY | O_CLOEXEC)); file) {
    Vek::writeAll(file.get(), "1");
  }
}

}  // namespace

// Listening to the kernel's link notices begins before the device is made, so that no change of it
// falls between.
TapDevice::TapDevice(std::string name, Receiver receiver, Gone gone)
    : name_(std::move(name)),
      receiver_(std::move(receiver)),
      gone_(std::move(gone)),
      control_(Pelko::openSocket(Pelko::NamespaceName::defaultNamespace(), AF_INET, SOCK_DGRAM, 0)),
      links_(Pelko::NamespaceName::defaultNamespace(), RTMGRP_LINK) {
  const std::string attempt = "cannot create the device " + name_;
  ifreq request{};
  name_.copy(request.ifr_name, IFNAMSIZ - 1);
  const auto control = [&](const Vek::Fd& fd, unsigned long command) {
    if (ioctl(fd.get(), command, &request) < 0) throw Vek::Errno(attempt);
  };

  fd_ = Vek::Fd(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC), attempt);
  request.ifr_flags = short(IFF_TAP | IFF_NO_PI | IFF_TUN_EXCL);
  control(fd_, TUNSETIFF);
  disableIpv6(name_);

  ifIndex_ = if_nametoindex(request.ifr_name);
  request.ifr_mtu = kMtu;
  control(control_, SIOCSIFMTU);
  request.ifr_flags = IFF_UP | IFF_NOARP;
  control(control_, SIOCSIFFLAGS);
  watch_.start(fd_.get());
  linkWatch_.start(links_.fd());
}

void TapDevice::inject(Fenna::ByteView frame) {
  const auto written = [&] { return write(fd_.get(), frame.data(), frame.size()) < 0 ? errno : 0; };
  int error = written();
  // A device that is down takes nothing.
  if (error == EIO && keepUp()) error = written();
  if (error != 0) Vek::logWarning("{}: cannot deliver a frame: {}", name_, std::strerror(error));
}

void TapDevice::handleLinkEvents() {
  bool down = false;
  std::string renamed;
  const bool complete = links_.readEvents([&](const nlmsghdr& message) {
    if (message.nlmsg_type != RTM_NEWLINK || !holdsHeader<ifinfomsg>(message)) return;
    const auto& link = headerOf<ifinfomsg>(message);
    if (U32(link.ifi_index) != ifIndex_) return;
    down = (link.ifi_flags & IFF_UP) == 0;
    const std::string name = Attributes(message, sizeof link).text(IFLA_IFNAME);
    renamed = name.empty() || name == name_ ? "" : name;
  });
  if (!complete) {
    // What was lost may have been that.
    links_.renew();
    linkWatch_.start(links_.fd());
    std::array<char, IF_NAMESIZE> name{};
    if (if_indextoname(ifIndex_, name.data()) && name_ != name.data()) renamed = name.data();
    down = true;
  }
  if (!renamed.empty()) {
    Vek::logError("{}: the device is gone: it was renamed {}", name_, renamed);
    return lose();
  }
  if (down) keepUp();
}

// By name: a device of another name is not this one for the agent either.
bool TapDevice::keepUp() {
  ifreq request{};
  name_.copy(request.ifr_name, IFNAMSIZ - 1);
  // Gone: the reader hears of it.
  if (ioctl(control_.get(), SIOCGIFINDEX, &request) < 0 || U32(request.ifr_ifindex) != ifIndex_ ||
      ioctl(control_.get(), SIOCGIFFLAGS, &request) < 0) {
    return false;
  }
  if ((request.ifr_flags & IFF_UP) != 0) return true;
  request.ifr_flags = short(request.ifr_flags | IFF_UP);
  if (ioctl(control_.get(), SIOCSIFFLAGS, &request) < 0) {
    if (errno == ENODEV) return false;
    Vek::logError("{}: cannot set the device up again: {}", name_, std::strerror(errno));
    return false;
  }
  Vek::logWarning("{}: the device was set down; it is up again", name_);
  return true;
}

// The owner lets go of this object and its descriptor, with which the device goes, under any name.
void TapDevice::lose() {
  watch_.stop();
  linkWatch_.stop();
  if (gone_) gone_();
}

void TapDevice::handleReadable() {
  static std::array<U8, kMaxFrameBytes> buffer;
  for (int i = 0; i < kFramesPerTurn && hasNotificationActive(); ++i) {
    const ssize_t length = read(fd_.get(), buffer.data(), buffer.size());
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      // Somebody has deleted the device; the descriptor would be ready for ever.
      Vek::logError("{}: the device is gone: {}", name_, std::strerror(errno));
      return lose();
    }
    if (receiver_) receiver_(*Fenna::make<Pelko::Pkt>(std::span(buffer).first(length)));
  }
}

}  // namespace Host
