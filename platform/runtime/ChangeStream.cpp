#include "platform/runtime/ChangeStream.h"

#include <algorithm>
#include <optional>

namespace Vek {
namespace {

/// The way from the root down to one value, as the text that opens a patch of it. It is edited in
/// place, since a snapshot passes through it once for every entity.
class Path {
 public:
  /// Leads one member further down for as long as it lives.
  class Step {
   public:
    Step(Path& path, const Schema& schema, const FieldSchema& field, const std::string& key = {})
        : path_(path), length_(path.text_.size()), depth_(path.depth_) {
      path.descend(schema, field, key);
    }
    ~Step() {
      path_.text_.resize(length_);
      path_.depth_ = depth_;
    }

   private:
    Path& path_;
    std::size_t length_;
    std::size_t depth_;
  };

  Path() { text_.reserve(kUsualPatchBytes); }

  /// `key` is quoted, or empty for the attribute itself.
  void descend(const Schema& schema, const FieldSchema& field, const std::string& key) {
    if (!schema.transparent()) text_.append("{\"").append(field.name()).append("\":");
    if (!key.empty()) text_.append(1, '{').append(key).append(1, ':');
    depth_ += std::size_t{!schema.transparent()} + std::size_t{!key.empty()};
  }

  /// Where the path stands, to come back to.
  std::pair<std::size_t, std::size_t> mark() const { return {text_.size(), depth_}; }
  void restore(std::pair<std::size_t, std::size_t> mark) {
    text_.resize(mark.first);
    depth_ = mark.second;
  }

  /// Passes `sink` the patch whose value `write` appends.
  void emit(const auto& sink, const auto& write) {
    const std::size_t length = text_.size();
    write(text_);
    sink(text_.append(depth_, '}'));
    text_.resize(length);
  }

 private:
  static constexpr std::size_t kUsualPatchBytes = 512;
  std::string text_;
  std::size_t depth_ = 0;
};

/// The entity's own values, without the entities that it owns.
void writeOwnValues(const Entity& entity, const Schema& schema, std::string& out) {
  out += '{';
  const char* opening = "\"";
  for (const auto& field : schema.fields()) {
    if (field->ownsMembers()) continue;
    out.append(std::exchange(opening, ",\"")).append(field->name()).append("\":");
    field->writeForStream(entity, out);
  }
  out += '}';
}

void describe(const Entity& entity, const Schema& schema, Path& path,
              const ChangeStream::Sink& sink) {
  path.emit(sink, [&](std::string& out) { writeOwnValues(entity, schema, out); });
  for (const auto& field : schema.fields()) {
    if (!field->ownsMembers()) continue;
    field->visitMembers(entity, [&](const std::string& key, auto& member, auto& memberSchema) {
      const Path::Step down(path, schema, *field, key);
      describe(member, memberSchema, path, sink);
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
    const FieldSchema* const found = schema_.fieldOf(entity_, attribute);
    if (!found) return;  // A signal of the entity's own, which no document holds.
    const FieldSchema& field = *found;
    for (const auto& watch : stream_.watches_) watch();
    if (stream_.sinks_.empty()) return followMembers(field, key, previous);
    Path path;
    descendTo(path);
    const Sink sink = [this](std::string_view change) { stream_.emit(change); };
    std::string value;
    const auto emitValue = [&] {
      const Path::Step down(path, schema_, field);
      path.emit(sink, [&](std::string& out) { out += value; });
    };
    const auto gone = [&](const std::string&, const Entity& member, const Schema& schema) {
      untap(member, schema);
      emitValue();
    };
    const auto added = [&](const std::string& name, const Entity& member, const Schema& schema) {
      attach(stream_, member, schema, {this, &field, name});
      const Path::Step down(path, schema_, field, name);
      describe(member, schema, path, sink);
    };
    field.writeChange(entity_, key, previous, value, std::ref(gone), std::ref(added));
    if (!field.ownsMembers()) emitValue();
  }

 private:
  /// With no one to read the text of a change, only keeps a tap on each member, for the
  /// listeners to come.
  void followMembers(const FieldSchema& field, const void* key, const void* previous) const {
    if (!field.ownsMembers()) return;
    std::string unread;
    field.writeChange(
        entity_, key, previous, unread,
        [](const std::string&, const Entity& member, const Schema& schema) {
          untap(member, schema);
        },
        [&](const std::string& name, const Entity& member, const Schema& schema) {
          attach(stream_, member, schema, {this, &field, name});
        });
  }

  void descendTo(Path& path) const {
    if (!origin_.parent) return;
    origin_.parent->descendTo(path);
    path.descend(origin_.parent->schema_, *origin_.field, origin_.key);
  }

  const ChangeStream& stream_;
  const Entity& entity_;
  const Schema& schema_;
  Origin origin_;
};

ChangeStream::Listener::Listener(ChangeStream& stream, Sink sink)
    : stream_(stream), position_(stream.sinks_.insert(stream.sinks_.end(), std::move(sink))) {}

ChangeStream::Watch::Watch(ChangeStream& stream, std::function<void()> changed)
    : stream_(stream),
      position_(stream.watches_.insert(stream.watches_.end(), std::move(changed))) {}

ChangeStream::ChangeStream(Fenna::Ptr<const Entity> root, const Schema& schema)
    : root_(std::move(root)), schema_(schema) {
  EntityTap::attach(*this, *root_, schema_, {});
}

ChangeStream::~ChangeStream() { untap(*root_, schema_); }

void ChangeStream::snapshot(const Sink& sink) const {
  Path path;
  describe(*root_, schema_, path, sink);
}

/// A walk that can stop after any entity: each level keeps its entity, the field it is in and the
/// key of the member last visited there.
struct ChangeStream::Snapshot::State {
  struct Level {
    Fenna::Ptr<const Entity> entity;
    const Schema* schema;
    std::pair<std::size_t, std::size_t> mark;  // The path before this level.
    bool described = false;
    std::size_t field = 0;
    std::optional<std::any> last;
  };
  Path path;
  std::vector<Level> levels;
};

ChangeStream::Snapshot::Snapshot(const ChangeStream& stream) : state_(std::make_unique<State>()) {
  state_->levels.push_back({stream.root_, &stream.schema_, state_->path.mark()});
}

ChangeStream::Snapshot::~Snapshot() = default;

bool ChangeStream::Snapshot::next(const Sink& sink, const std::function<bool()>& enough) {
  constexpr unsigned kBetweenQuestions = 64;
  auto& [path, levels] = *state_;
  unsigned described = 0;
  while (!levels.empty()) {
    State::Level& top = levels.back();
    if (!top.described) {
      if (++described % kBetweenQuestions == 0 && enough()) return true;
      path.emit(sink, [&](std::string& out) { writeOwnValues(*top.entity, *top.schema, out); });
      top.described = true;
      continue;
    }
    const auto& fields = top.schema->fields();
    std::optional<State::Level> below;
    while (!below && top.field < fields.size()) {
      const FieldSchema& field = *fields[top.field];
      field.visitMembersAfter(*top.entity, top.last ? &*top.last : nullptr,
                              [&](const std::string& key, const std::any& value,
                                  const Entity& member, const Schema& schema) {
                                top.last = value;
                                const auto mark = path.mark();
                                path.descend(*top.schema, field, key);
                                below = State::Level{&member, &schema, mark};
                                return false;
                              });
      if (!below) {
        ++top.field;
        top.last.reset();
      }
    }
    if (below) {
      levels.push_back(std::move(*below));
    } else {
      path.restore(top.mark);
      levels.pop_back();
    }
  }
  return false;
}

void ChangeStream::emit(std::string_view change) const {
  for (const Sink& sink : sinks_) sink(change);
}

}  // namespace Vek
