#include "platform/runtime/Schema.h"

#include <algorithm>

#include "platform/runtime/Json.h"

namespace Vek {

void Schema::write(const Entity& entity, std::string& out) const {
  if (transparent_) return fields_.front()->write(entity, out);
  out += '{';
  for (const auto& field : fields_) {
    if (field != fields_.front()) out += ',';
    writeJsonString(out, field->name());
    out += ':';
    field->write(entity, out);
  }
  out += '}';
}

void Schema::patch(Entity& entity, const Json& json, const Place& place, Pass pass) const {
  if (transparent_) return fields_.front()->patch(entity, json, place, pass);
  if (!json.is_object() && !json.is_null()) place.refuse(json, "an object");
  if (pass.step == Pass::Step::check) {
    for (auto item = json.begin(); item != json.end(); ++item) {
      const auto named = [&](const auto& field) { return field->name() == item.key(); };
      if (std::none_of(fields_.begin(), fields_.end(), named)) {
        place.attribute(item.key()).refuse("unknown attribute");
      }
    }
  }
  for (const auto& field : fields_) {
    if (json.is_null()) {
      field->patch(entity, json, place, pass);
    } else if (const auto value = json.find(field->name()); value != json.end()) {
      field->patch(entity, *value, place.attribute(field->name()), pass);
    }
  }
}

void Schema::check(const Json& json, const Place& place, bool fromStream) const {
  patch(*create(), json, place, {Pass::Step::check, fromStream});
}

void Schema::applyChange(Entity& entity, const Json& change, const Place& place,
                         MemberBound* bound) const {
  check(change, place, true);
  patch(entity, change, place, {Pass::Step::grow, true, bound});
  patch(entity, change, place, {Pass::Step::shrink, true, bound});
}

std::size_t Schema::countMembers(const Entity& entity) const {
  std::size_t count = 0;
  for (const auto& field : fields_) count += field->countMembers(entity);
  return count;
}

bool Schema::describesWhole(const Json& json) const {
  if (transparent_) return true;
  return json.is_object() && std::all_of(fields_.begin(), fields_.end(), [&](const auto& field) {
           return field->ownsMembers() || json.contains(field->name());
         });
}

void Schema::removeMembers(Entity& entity, const Place& place) const {
  for (const auto& field : fields_) {
    if (field->isKeyed()) field->patch(entity, nullptr, place, {Pass::Step::shrink});
  }
}

}  // namespace Vek
