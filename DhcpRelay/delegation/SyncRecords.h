// What this device knows of the devices with which it exchanges bindings: how the clock of each
// reads, which copies each has here, and every release. It lives as long as the relay, not as a
// connection or a run of the merge: a reconnect, an MLAG flap or a failover changes none of it.
//
// The releases outlive the process too, as the bindings do: each is written to the agent's state
// (SyncReleases), which the journal keeps through a restart and the route database through a
// reboot. Their times are UTC, read as the relay status's allotment times are (AllotmentClock.h):
// a step moves them, a start within the same boot moves them by the step since they were written,
// and after a reboot none is later than now.
#pragma once

#include <set>

#include "DhcpRelay/delegation/PeerClock.h"

namespace Ip::Helper::DhcpRelay {

/// Where the agent keeps the releases in its state.
inline constexpr const char* kSyncReleasesPath = "ip/helper/dhcprelay/syncReleases";

class SyncRecords : public Vek::Reactor {
 public:
  /// The releases held at most, as many as the bindings that one device may have here; past it, the
  /// one that ends first goes.
  static constexpr std::size_t kMaxReleases = 65'536;

  /// A release of one client's binding of a prefix on an interface.
  struct Released {
    /// On this device's clock.
    Fenna::Duration time = 0;
    /// The allotment time of the binding that it ended, as the device that allotted it dated it:
    /// a device that has not heard of the release sends that very binding so.
    Fenna::Duration sent = 0;
  };

  /// A copy that a device has here, as this device publishes it.
  struct Held {
    /// Unknown for a copy that an earlier run of the program took.
    std::optional<Pelko::IpGenAddr> device;
    /// Its allotment time on this device's clock, as the relay's status has it.
    Fenna::Duration ours = 0;
    /// As it came, which is how it is published.
    PrefixBindingAttrs sent;
  };

  /// Takes the releases that `stored` holds, and keeps them there; a null one is made here.
  explicit SyncRecords(Fenna::Ptr<SyncReleases> stored = nullptr);

  PeerClock& clock(const Pelko::IpGenAddr& device) { return clocks_[device]; }

  /// Holds the release until `until`, on our clock, when the binding that it ended would have
  /// ended. A later release of the same client takes its place.
  void releaseIs(const PrefixIntfId& key, const Fenna::Bytes& duid, U32 iaid, Released what,
                 Fenna::Duration until);
  /// Null when the client has no release of the prefix on the interface.
  const Released* releaseOf(const PrefixIntfId& key, const Fenna::Bytes& duid, U32 iaid) const;
  void releaseDel(const PrefixIntfId& key, const Fenna::Bytes& duid, U32 iaid);

  /// Null when no device has its copy published under the key.
  const Held* held(const PrefixIntfId& key) const;
  /// The copies that the device has here.
  std::size_t heldBy(const Pelko::IpGenAddr& device) const;
  void heldIs(const PrefixIntfId& key, Held held);
  void heldDel(const PrefixIntfId& key);
  /// Keeps the copies for which keep(key) is true.
  void heldKeep(const std::function<bool(const PrefixIntfId&)>& keep);

 private:
  using ReleaseKey = std::tuple<PrefixIntfId, Fenna::Bytes, U32>;
  struct Release {
    Released what;
    /// On the clock of Vek::System::currentTime.
    Fenna::Duration end = 0;
  };

  void handleEnd();
  void handleStep(Fenna::Duration step);
  void releaseDel(std::map<ReleaseKey, Release>::iterator release);
  /// The name of its entry in `stored_`.
  static Fenna::String nameOf(const ReleaseKey& key);
  /// Writes the release to `stored_`, ending at `until` on UTC.
  void store(const ReleaseKey& key, const Released& what, Fenna::Duration until);

  Fenna::Ptr<SyncReleases> stored_;

  std::map<Pelko::IpGenAddr, PeerClock> clocks_;
  std::map<ReleaseKey, Release> releases_;
  /// The releases by their ends.
  std::set<std::pair<Fenna::Duration, ReleaseKey>> ends_;
  Vek::Timer end_{*this, &SyncRecords::handleEnd};
  std::map<PrefixIntfId, Held> held_;
  std::map<Pelko::IpGenAddr, std::size_t> heldBy_;
};

}  // namespace Ip::Helper::DhcpRelay
