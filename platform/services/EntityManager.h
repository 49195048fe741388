// The state database: one entity for each path of StatePaths.cpp. Every entity exists from the
// start, empty if nobody has written it. A trailing slash of a path is ignored.
#pragma once

#include <map>

#include "platform/runtime/ChangeStream.h"

namespace Vaultra {

/// Who writes the entity at a path.
enum class Writer {
  document,  ///< The state document.
  mirror,    ///< The host, except for the values that the state document gives.
  host,      ///< The host alone.
  agent,     ///< The agent; these outlive the process in the restart journal.
};

struct PathInfo {
  /// One "*" may stand for a name; such an entity is created when it is first mounted.
  std::string_view path;
  const Vek::Schema& schema;
  Writer writer;
};

/// In the order in which a state document is applied.
std::span<const PathInfo> statePaths();

/// Null for an unknown path.
const PathInfo* findPath(std::string_view path);

enum class MountStatus { mountFailure, mountSuccess };

class EntityManager : public Fenna::Node {
 public:
  EntityManager();

  /// Null when the path holds no entity.
  Fenna::Ptr<Vek::Entity> entity(std::string_view path) const;
  /// Null also when the entity is of another type.
  template <class T>
  Fenna::Ptr<T> getEntity(std::string_view path) const {
    return dynamic_cast<T*>(entity(path).get());
  }

  /// Makes sure that the entity exists; false for an unknown path.
  bool doMountPath(std::string_view path);
  template <class T>
  Fenna::Ptr<T> mount(std::string_view path) {
    doMountPath(path);
    return getEntity<T>(path);
  }

  /// The changes of the entity at a known path. Valid as long as the manager.
  Vek::ChangeStream& changes(std::string_view path);

 private:
  struct Mounted {
    Fenna::Ptr<Vek::Entity> entity;
    std::unique_ptr<Vek::ChangeStream> changes;
  };
  std::map<std::string, Mounted, std::less<>> mounted_;
};

}  // namespace Vaultra
