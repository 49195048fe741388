// An entity and all that it owns as an ordered stream of changes: a snapshot, then deltas. The
// restart journal and the state sync both carry it.
//
// A change is one line of JSON, a merge patch of the root that Schema::applyChange replays. Deltas
// are never merged or reordered, and each is emitted before any reaction to it runs.
#pragma once

#include <list>
#include <memory>

#include "platform/runtime/Schema.h"

namespace Vek {

/// An entity can be under one stream only; the state database keeps one for each path.
class ChangeStream {
 public:
  /// Must not change the entities, nor start or stop listening.
  using Sink = std::function<void(std::string_view change)>;

  /// Passes every delta to a sink for as long as it lives. The stream must outlive it.
  class Listener {
   public:
    Listener(ChangeStream& stream, Sink sink);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { stream_.sinks_.erase(position_); }

   private:
    ChangeStream& stream_;
    std::list<Sink>::iterator position_;
  };

  /// Is told that the entity changed, after each change, for as long as it lives. A stream that
  /// only watches follow makes no text of its changes. The stream must outlive it.
  class Watch {
   public:
    Watch(ChangeStream& stream, std::function<void()> changed);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { stream_.watches_.erase(position_); }

   private:
    ChangeStream& stream_;
    std::list<std::function<void()>>::iterator position_;
  };

  ChangeStream(Fenna::Ptr<const Entity> root, const Schema& schema);
  ChangeStream(const ChangeStream&) = delete;
  ChangeStream& operator=(const ChangeStream&) = delete;
  ~ChangeStream();

  /// The changes that turn a new entity into the present one: one for each entity, parents first.
  void snapshot(const Sink& sink) const;

  /// The same in slices, so that a large entity holds the loop no longer than a slice. The
  /// entities may change between slices; each is described as it is when its turn comes, so
  /// a receiver that also gets every delta from the start, in the order of emission, ends up
  /// with the present entity.
  class Snapshot {
   public:
    explicit Snapshot(const ChangeStream& stream);
    ~Snapshot();
    /// Describes entities until `enough()`, which is asked every few; false when none is left.
    bool next(const Sink& sink, const std::function<bool()>& enough);

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

 private:
  class EntityTap;

  void emit(std::string_view change) const;

  Fenna::Ptr<const Entity> root_;
  const Schema& schema_;
  std::list<Sink> sinks_;
  std::list<std::function<void()>> watches_;
};

}  // namespace Vek
