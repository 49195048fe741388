/*
 * Starts an agent in two phases: doInit requests paths, then doMountsComplete learns whether any
 * failed.
 */
#include "platform/services/CAgent.h"

#include "platform/runtime/Log.h"

namespace AgentBase {

Settings& settings() {
  static Settings instance;
  return instance;
}

void CAgent::start(Fenna::Ptr<Vaultra::EntityManager> em) {
  // Must precede doInit, whose doMountPath calls use em_.
  em_ = std::move(em);
  doInit();
  doMountsComplete(mountStatus_, em_);
}

void CAgent::doMountPath(std::string_view path) {
  if (em_->doMountPath(path)) return;
  Vek::logError("cannot mount {}: unknown path", path);
  // Stays set even if later paths mount.
  mountStatus_ = Vaultra::MountStatus::mountFailure;
}

}  // namespace AgentBase
