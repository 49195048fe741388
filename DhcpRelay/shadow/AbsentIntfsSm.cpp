/*
 * Keeps `absent_` equal to the interfaces that are configured but do not exist, and mirrors
 * membership in it to each interface's status. A change of configuration or of existence
 * recomputes `isAbsent`, stops if the set already agrees, and otherwise updates the set before
 * `handleIntfStatus` writes the flag from it. A status member that appears later gets its flag by
 * that same method.
 */
#include "DhcpRelay/shadow/AbsentIntfsSm.h"

#include <fmt/ranges.h>

#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {

AbsentIntfsSm::AbsentIntfsSm(Inputs inputs) : in_(std::move(inputs)) {
  on(in_.config, &Config::intfConfigAttr, &AbsentIntfsSm::handleIntfConfig);
  on(in_.allIntfStatusDir, &Interface::AllIntfStatusDir::intfStatusAttr,
     &AbsentIntfsSm::handleIntf);
  on(in_.status, &Status::intfStatusAttr, &AbsentIntfsSm::handleIntfStatus);
  // Fills the set directly, not through `handleIntfConfig`, which would log a line for each
  // interface.
  for (const Pelko::IntfId& intf : in_.config->intfConfig().keys()) {
    if (isAbsent(intf)) absent_.insert(intf);
  }
  if (!absent_.empty()) {
    Vek::logWarning("relay interfaces that do not exist: {}", fmt::join(absent_, ", "));
  }
  // The status outlives the process, so each member is set.
  for (const Pelko::IntfId& intf : in_.status->intfStatus().keys()) handleIntfStatus(intf);
}

bool AbsentIntfsSm::isAbsent(const Pelko::IntfId& intf) const {
  return in_.config->intfConfigHas(intf) && !in_.allIntfStatusDir->intfStatusHas(intf);
}

void AbsentIntfsSm::handleIntfConfig(const Pelko::IntfId& intf) {
  const bool absent = isAbsent(intf);
  if (absent == absent_.contains(intf)) return;
  if (absent) {
    absent_.insert(intf);
    Vek::logWarning("relay interface {} does not exist", intf);
  } else {
    absent_.erase(intf);
  }
  handleIntfStatus(intf);
}

void AbsentIntfsSm::handleIntf(const Pelko::IntfId& intf) {
  const bool absent = isAbsent(intf);
  // An interface that is not configured ends here, being neither absent nor in the set.
  if (absent == absent_.contains(intf)) return;
  if (absent) {
    absent_.insert(intf);  // It has gone again; the status says so, as the kernel's notices do.
  } else {
    absent_.erase(intf);
    Vek::logWarning("relay interface {} now exists", intf);
  }
  handleIntfStatus(intf);
}

void AbsentIntfsSm::handleIntfStatus(const Pelko::IntfId& intf) {
  // Without a status member there is nothing to write yet; the subscription calls again when one
  // appears.
  if (const auto status = in_.status->intfStatus(intf)) status->absentIs(absent_.contains(intf));
}

}  // namespace Ip::Helper::DhcpRelay
