#include "platform/services/StateDocument.h"

#include <algorithm>
#include <set>

#include "platform/runtime/Json.h"

namespace Vaultra {

using Vek::Json, Vek::Pass, Vek::Place;

namespace {

/// An object or array that the parser has entered, and where in it the parser is.
struct OpenValue {
  bool isArray = false;
  std::set<std::string> names;
  std::string at;  // The name or index of the member being read.
  std::size_t elements = 0;
};

/// The place of the member being read: the path, then each name or index under it.
[[noreturn]] void refuseAt(const std::vector<OpenValue>& open, std::string_view cause) {
  std::vector<Place> places{Place(open.front().at)};
  places.reserve(open.size());  // Each place points at the one before it.
  for (auto value = open.begin() + 1; value != open.end(); ++value) {
    places.push_back(places.back().member(value->at));
  }
  places.back().refuse(cause);
}

/// The parser keeps the last of two members of one name, and so would lose what the first says.
void refuseRepeatedNames(std::string_view text) {
  using enum Json::parse_event_t;
  std::vector<OpenValue> open;
  const auto enterElement = [&] {
    if (!open.empty() && open.back().isArray) {
      open.back().at = std::to_string(open.back().elements++);
    }
  };
  // Each value is discarded at its end, which keeps this pass linear.
  std::ignore = Json::parse(text, [&](int /*depth*/, Json::parse_event_t event, const Json& name) {
    if (event == object_start || event == array_start) {
      enterElement();
      open.push_back({.isArray = event == array_start});
    }
    if (event == value) enterElement();
    if (event == object_end || event == array_end) open.pop_back();
    if (event == key) {
      open.back().at = name.get<std::string>();
      if (!open.back().names.insert(open.back().at).second) refuseAt(open, "is given twice");
    }
    return event == object_start || event == array_start || event == key;
  });
}

}  // namespace

StateDocument::StateDocument(std::string_view text, std::string_view origin)
    : origin_(origin), patches_(std::make_unique<Json>(Json::object())) {
  const Place whole(origin);
  Json document = Vek::parseJson(text, whole);
  if (!document.is_object()) whole.refuse(document, "an object from path to entity");
  // Inside, a place starts at its path; the refusal names the text too.
  try {
    refuseRepeatedNames(text);
    for (auto item = document.begin(); item != document.end(); ++item) {
      const Place place(item.key());
      const PathInfo* info = findPath(item.key());
      if (!info) place.refuse("unknown path");
      if (info->writer == Writer::agent) place.refuse("is written by the agent, and cannot be set");
      if (info->writer == Writer::host) place.refuse("follows the kernel, and cannot be set");
      if (patches_->contains(info->path)) place.refuse("is given twice");
      info->schema.check(*item, place, false);
      (*patches_)[info->path] = std::move(*item);
    }
  } catch (const Vek::InputError& error) {
    whole.refuse(error.what());
  }
  orderPaths();
}

StateDocument::~StateDocument() = default;

void StateDocument::orderPaths() {
  paths_.clear();
  for (const auto& item : patches_->items()) paths_.push_back(findPath(item.key()));
  std::ranges::sort(paths_);  // As statePaths() lists them.
}

void StateDocument::checkWhole(const EntityManager* current) const {
  for (const PathInfo* info : paths_) {
    if (!info->schema.checksWhole()) continue;
    const Place place(info->path);
    const auto scratch = info->schema.create();
    try {
      if (const auto now = current ? current->entity(info->path) : nullptr) {
        info->schema.patch(*scratch, Json::parse(entityToJson(*info, *now)), place,
                           {Pass::Step::grow});
      }
      for (const auto step : {Pass::Step::grow, Pass::Step::shrink}) {
        info->schema.patch(*scratch, patches_->at(info->path), place, {step});
      }
      info->schema.checkWhole(*scratch, place);
    } catch (const Vek::InputError& error) {
      Place(origin_).refuse(error.what());
    }
  }
}

void StateDocument::applyTo(EntityManager& em) const {
  for (const auto step : {Pass::Step::grow, Pass::Step::shrink}) {
    for (const PathInfo* info : paths_) {
      info->schema.patch(*em.entity(info->path), patches_->at(info->path), Place(info->path),
                         {step});
    }
  }
}

bool StateDocument::rememberMirrored(const StateDocument& later) {
  Json mirrored = Json::object();
  for (const auto& item : later.patches_->items()) {
    if (findPath(item.key())->writer == Writer::mirror) mirrored[item.key()] = item.value();
  }
  patches_->merge_patch(mirrored);
  orderPaths();
  return !mirrored.empty();
}

bool StateDocument::gives(std::initializer_list<std::string_view> place) const {
  const Json* value = patches_.get();
  for (const std::string_view name : place) {
    const auto found = value->find(name);
    if (found == value->end()) return false;
    value = &*found;
  }
  return true;
}

std::string entityToJson(const EntityManager& em, std::string_view path) {
  const auto entity = em.entity(path);
  if (!entity) Place(path).refuse("unknown path");
  return entityToJson(*findPath(path), *entity);
}

std::string entityToJson(const PathInfo& info, const Vek::Entity& entity) {
  std::string json;
  info.schema.write(entity, json);
  return json;
}

}  // namespace Vaultra
