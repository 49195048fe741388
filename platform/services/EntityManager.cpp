#include "platform/services/EntityManager.h"

namespace Vaultra {
namespace {

std::string_view trimmed(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

bool matches(std::string_view pattern, std::string_view path) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == path;
  return path.size() >= pattern.size() && path.starts_with(pattern.substr(0, star)) &&
         path.ends_with(pattern.substr(star + 1));
}

}  // namespace

const PathInfo* findPath(std::string_view path) {
  for (const PathInfo& info : statePaths()) {
    if (matches(info.path, trimmed(path))) return &info;
  }
  return nullptr;
}

EntityManager::EntityManager() {
  for (const PathInfo& info : statePaths()) {
    if (info.path.find('*') == std::string_view::npos) doMountPath(info.path);
  }
}

Fenna::Ptr<Vek::Entity> EntityManager::entity(std::string_view path) const {
  const auto found = mounted_.find(trimmed(path));
  return found == mounted_.end() ? nullptr : found->second.entity;
}

bool EntityManager::doMountPath(std::string_view path) {
  const PathInfo* info = findPath(path);
  if (info && !entity(path)) mounted_[std::string(trimmed(path))].entity = info->schema.create();
  return info != nullptr;
}

Vek::ChangeStream& EntityManager::changes(std::string_view path) {
  Mounted& mounted = mounted_.at(std::string(trimmed(path)));
  if (!mounted.changes) {
    mounted.changes = std::make_unique<Vek::ChangeStream>(mounted.entity, findPath(path)->schema);
  }
  return *mounted.changes;
}

}  // namespace Vaultra
