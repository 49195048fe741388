// A network namespace of a test's own, where it may make devices and routes without privilege.
// Only unit tests use it, so it stays out of the support library that the fuzz targets link.
#pragma once

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/runtime/Fd.h"

namespace Testing {

/// Runs `body` in a child process whose network namespace is new and holds only lo, up. The
/// child prints its failures, and they fail the test.
inline void inOwnNetwork(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
      const Vek::Fd control(socket(AF_INET, SOCK_DGRAM, 0));
      ifreq lo{};
      std::strcpy(lo.ifr_name, "lo");
      lo.ifr_flags = IFF_UP;
      if (ioctl(control.get(), SIOCSIFFLAGS, &lo) == 0) {
        body();
      } else {
        ADD_FAILURE() << "cannot bring lo up: " << std::strerror(errno);
      }
    } else {
      ADD_FAILURE() << "cannot make a network namespace: " << std::strerror(errno);
    }
    std::fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
}

/// A netlink socket of another process, such as one with the right to change routes: bound to a
/// port of its own, from which it may send to the kernel's groups or to another socket.
inline Vek::Fd netlinkForger() {
  Vek::Fd forger(::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
  const sockaddr_nl anyPort{.nl_family = AF_NETLINK};
  EXPECT_EQ(::bind(forger.get(), reinterpret_cast<const sockaddr*>(&anyPort), sizeof anyPort), 0)
      << std::strerror(errno);
  return forger;
}

}  // namespace Testing
