#include "platform/runtime/ChangeStream.h"

#include <algorithm>

namespace Vek {
namespace {

/// The way from the root down to one value, as the text that opens a patch of it.
class Path {
 public:
  Path field(const Schema& schema, const FieldSchema& field) const {
    return schema.transparent() ? *this : key('"' + std::string(field.name()) + '"');
  }
  Path key(const std::string& quoted) const {
    Path path = *this;
    if (quoted.empty()) return path;
    path.opening_.append(1, '{').append(quoted).append(1, ':');
    ++path.depth_;
    return path;
  }
  std::string patch(const std::string& value) const {
    return (opening_ + value).append(depth_, '}');
  }

 private:
  std::string opening_;
  std::size_t depth_ = 0;
};

/// The entity's own values, without the entities that it owns.
std::string ownValues(const Entity& entity, const Schema& schema) {
  std::string out = "{";
  for (const auto& field : schema.fields()) {
    if (field->ownsMembers()) continue;
    out.append(out.size() > 1 ? ",\"" : "\"").append(field->name()).append("\":");
    field->writeForStream(entity, out);
  }
  return out + '}';
}

void describe(const Entity& entity, const Schema& schema, const Path& path,
              const ChangeStream::Sink& sink) {
  sink(path.patch(ownValues(entity, schema)));
  for (const auto& field : schema.fields()) {
    field->visitMembers(entity, [&](const std::string& key, auto& member, auto& memberSchema) {
      describe(member, memberSchema, path.field(schema, *field).key(key), sink);
    });
  }
}

void untap(const Entity& entity, const Schema& schema) {
  for (const auto& field : schema.fields()) {
    field->visitMembers(entity, [](auto&, auto& member, auto& type) { untap(member, type); });
  }
  entity.tapIs(nullptr);
}

}  // namespace

/// Knows its place by its parent's tap, so that an entity costs its key and not its whole path.
class ChangeStream::EntityTap final : public Tap {
 public:
  struct Origin {
    const EntityTap* parent = nullptr;
    const FieldSchema* field = nullptr;
    std::string key;
  };

  static const EntityTap& attach(const ChangeStream& stream, const Entity& entity,
                                 const Schema& schema, Origin origin) {
    auto owned = std::make_unique<EntityTap>(stream, entity, schema, std::move(origin));
    const EntityTap& tap = *owned;
    entity.tapIs(std::move(owned));
    for (const auto& field : schema.fields()) {
      field->visitMembers(entity, [&](const std::string& key, auto& member, auto& memberSchema) {
        attach(stream, member, memberSchema, {&tap, field.get(), key});
      });
    }
    return tap;
  }

  EntityTap(const ChangeStream& stream, const Entity& entity, const Schema& schema, Origin origin)
      : stream_(stream), entity_(entity), schema_(schema), origin_(std::move(origin)) {}

  void changed(const Signal& attribute, const void* key, const void* previous) override {
    const auto& fields = schema_.fields();
    const FieldSchema& field = **std::find_if(fields.begin(), fields.end(), [&](const auto& each) {
      return &each->signal(entity_) == &attribute;
    });
    const Path here = path().field(schema_, field);
    std::string value;
    const auto gone = [&](const std::string&, const Entity& member, const Schema& schema) {
      untap(member, schema);
      stream_.emit(here.patch(value));
    };
    const auto added = [&](const std::string& name, const Entity& member, const Schema& schema) {
      attach(stream_, member, schema, {this, &field, name});
      describe(member, schema, here.key(name), [&](auto change) { stream_.emit(change); });
    };
    field.writeChange(entity_, key, previous, value, std::ref(gone), std::ref(added));
    if (!field.ownsMembers()) stream_.emit(here.patch(value));
  }

 private:
  Path path() const {
    const EntityTap* parent = origin_.parent;
    return parent ? parent->path().field(parent->schema_, *origin_.field).key(origin_.key) : Path();
  }

  const ChangeStream& stream_;
  const Entity& entity_;
  const Schema& schema_;
  Origin origin_;
};

ChangeStream::Listener::Listener(ChangeStream& stream, Sink sink)
    : stream_(stream), position_(stream.sinks_.insert(stream.sinks_.end(), std::move(sink))) {}

ChangeStream::ChangeStream(Fenna::Ptr<const Entity> root, const Schema& schema)
    : root_(std::move(root)), schema_(schema) {
  EntityTap::attach(*this, *root_, schema_, {});
}

ChangeStream::~ChangeStream() { untap(*root_, schema_); }

void ChangeStream::snapshot(const Sink& sink) const { describe(*root_, schema_, {}, sink); }

void ChangeStream::emit(std::string_view change) const {
  for (const Sink& sink : sinks_) sink(change);
}

}  // namespace Vek
