/*
 * Exercises how changes to entities reach subscribed handlers, and how timers, tasks and
 * descriptor watches are run by the activity manager. The entity tests change a small Box and
 * compare the numbers that handlers append to a shared list, so both the order and the count of
 * calls matter. Many handlers delete their own subscriber, notifier, timer or watch while it is
 * calling them. The later tests drive turns by hand with runOnce, over real pipes where
 * descriptors are involved.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include <random>

#include "platform/runtime/Reactor.h"
#include "platform/runtime/Task.h"
#include "platform/runtime/TimerWheel.h"
#include "tests/unit/support/FakeClock.h"

namespace Vek {
namespace {

using testing::ElementsAre;

class Item : public Entity {
  VEK_MEMBER(Item, int, id);
  VEK_ATTR(int, value);
};

class Box : public Entity {
  VEK_ENTITY(Box);
  VEK_RANGE(U8, level, 0, 63);
  VEK_MAP(int, int, number);
  VEK_COLLECTION(int, Item, item);
};

struct Probe : Reactor {
  using Reactor::on, Reactor::onEach;
};

// Checks after each test that no node leaked, cycles between handlers and entities included.
struct ReactorTest : testing::Test {
  ~ReactorTest() override {
    // Members are destroyed only after this body, so both pointers are released by hand before the
    // count is compared.
    box = nullptr;
    probe = nullptr;
    EXPECT_EQ(Fenna::Node::liveCount(), nodesBefore);
  }

  // Must stay the first member: initializers run in order of declaration, and the count has to be
  // taken before the box and the probe exist.
  std::size_t nodesBefore = Fenna::Node::liveCount();
  Fenna::Ptr<Box> box = Fenna::make<Box>();
  Fenna::Ptr<Probe> probe = Fenna::make<Probe>();
  std::vector<int> seen;
};

TEST_F(ReactorTest, NotifiesNestedInOrderAndOnlyOnChange) {
  probe->on(box, &Box::levelAttr, [&](U8 previous) {
    seen.push_back(100 + previous);
    box->levelIs(2);
  });
  probe->on(box, &Box::levelAttr, [&](U8 previous) { seen.push_back(200 + previous); });
  box->levelIs(1);
  // Setting 1 calls the first handler with 0 (100), which sets 2 at once. That nested delivery
  // runs to its end, 101 and then 201; its own levelIs(2) changes nothing and so ends the
  // recursion. Only then does the outer delivery reach the second handler, with 200.
  EXPECT_THAT(seen, ElementsAre(100, 101, 201, 200));
  EXPECT_THAT([&] { box->levelIs(64); },
              testing::ThrowsMessage<Fenna::RangeException>(
                  testing::EndsWith("Box::level < 0 or > 63 not allowed")));
}

TEST_F(ReactorTest, SubscribersComeAndGoDuringADelivery) {
  Owned<Probe> first, second, newcomer;
  first.emplace().on(box, &Box::levelAttr, [&] {
    first.reset();
    second.reset();
    newcomer.emplace().on(box, &Box::levelAttr, [&] { seen.push_back(4); });
    box->numberIs(1, 1);  // `first` is alive still, but switched off.
    seen.push_back(1);
  });
  first->on(box, &Box::numberAttr, [&] { seen.push_back(-1); });
  second.emplace().on(box, &Box::levelAttr, [&] { seen.push_back(2); });
  probe->on(box, &Box::levelAttr, [&] { seen.push_back(3); });
  box->levelIs(1);
  box->levelIs(2);
  // The first change gives 1 and 3: the second subscriber was deleted before its turn, and the
  // newcomer does not hear of the change during which it subscribed. The second change gives 3 and
  // 4.
  EXPECT_THAT(seen, ElementsAre(1, 3, 3, 4));
}

TEST_F(ReactorTest, AHandlerMayDeleteItsNotifier) {
  Item& item = *box->itemIs(7);
  probe->onEach(box, &Box::itemAttr, &Item::valueAttr, [&](int id, int previous) {
    box->itemDel(id);
    // The item has left the box, yet its value is still read here: the delivery has to keep the
    // notifier alive until its handlers return.
    seen = {id, previous, item.value()};
  });
  item.valueIs(5);
  EXPECT_THAT(seen, ElementsAre(7, 0, 5));
}

TEST_F(ReactorTest, OnEachFollowsTheMembers) {
  probe->onEach(box, &Box::itemAttr, &Item::valueAttr, [&](int id) { seen.push_back(id); });
  const auto item = box->itemIs(1);
  item->valueIs(1);
  box->itemDel(1);
  // The pointer keeps the item alive outside the box, but its changes are no longer followed. The
  // item created next under the same key is, hence 1 twice and not three times.
  item->valueIs(2);
  box->itemIs(1)->valueIs(3);
  EXPECT_THAT(seen, ElementsAre(1, 1));
}

TEST_F(ReactorTest, AWalkSurvivesAnyRemoval) {
  for (int key = 1; key <= 5; ++key) box->numberIs(key, key * 10);
  probe->on(box, &Box::numberAttr, [&](int key, const std::optional<int>& previous) {
    // The entries were added before the subscription, so each call is a removal and the previous
    // value is present.
    seen.push_back(*previous);
    if (key == 1) box->numberDel(2);
    if (key == 4) box->numberDelAll();
  });
  box->numberDelAll();
  // Removing key 1 removes 2 from within, and removing 4 removes 5, while the outer walk is still
  // under way. Each key is nevertheless reported once, with its old value.
  EXPECT_THAT(seen, ElementsAre(10, 20, 30, 40, 50));
}

TEST(TableTest, TheHashIndexAgreesWithTheEntries) {
  Table<int, int> table;
  // Seeded by default, so a failing step comes up again on the next run.
  std::minstd_rand random;
  for (int step = 0; step < 5000; ++step) {
    const int key = int(random() % 200);
    // In the first 500 steps of each thousand about three in four are puts; the other 500 only
    // take. The table thus grows and shrinks five times, over keys 0 to 199.
    step % 1000 < 500 && random() % 4 ? table.put(key, step) : table.take(key);
    const int sought = int(random() % 200);
    const auto entry = table.items().find(sought);
    // Compares addresses, not values: the index must lead to the very entry that a search of the
    // items finds.
    ASSERT_EQ(table.find(sought), entry == table.items().end() ? nullptr : &entry->second);
  }
}

TEST_F(ReactorTest, TimersFireInOrderNeverEarlyAndMayDeleteTheirOwner) {
  struct Sleeper : Reactor {
    Sleeper(const std::function<void()>& handler, Fenna::Duration deadline)
        : timer(*this, Fenna::make<Moro::TimerWheel>(1000), handler) {
      timer.timeMinIs(deadline);
    }
    Moro::Timer timer;
  };
  Testing::FakeClock clock;
  OwnedMap<int, Sleeper> sleepers;
  for (const auto& [id, delay] : {std::pair{1, 1.9}, {2, 1.1}, {3, 1.5}, {4, 5e9}}) {
    const auto expire = [&, id = id] {
      // Deletes the sleeper whose timer is calling this handler. The captures are used again
      // below, so the callable must outlive its timer.
      sleepers.erase(id);
      sleepers.erase(3);
      seen.push_back(id);
    };
    sleepers.emplace(id, expire, clock.monotonic() + delay);
  }
  clock.advance(1.95);
  // Three deadlines have passed by 1.95, but a timer may run late; what it may not do is run
  // early.
  EXPECT_TRUE(seen.empty());
  clock.advance(4.9e9);
  // Sleeper 1 deletes 3 before that can fire, and 4 is due at 5e9, beyond the 4.9e9 reached here.
  EXPECT_THAT(seen, ElementsAre(1, 2));
}

TEST_F(ReactorTest, ATaskThatSchedulesItselfRunsOnceATurn) {
  Testing::FakeClock clock;
  Moro::Task task(*probe, [&] {
    seen.push_back(task.running());
    task.scheduleTask();
  });
  task.scheduleTask();
  // A later delayed request does not put off the run already asked for: the task still runs in the
  // next turn.
  task.scheduleTaskDelay(10);
  activityManager().runOnce(0);
  EXPECT_THAT(seen, ElementsAre(true));
  EXPECT_FALSE(task.running());
}

TEST_F(ReactorTest, AQueueKeepsItsKeysAcrossTheWrapAndDropsTheOldest) {
  // The first key is the highest of 32 bits, so 10, 11 and 12 get 0xffffffff, 0 and 1. Adding 13
  // as key 2 exceeds the capacity of three and drops 10.
  Queue<int, 3> queue(box.get(), 0xffffffff);
  for (const int record : {10, 11, 12}) queue.enq(record);
  EXPECT_EQ(queue.get(0), 11);
  EXPECT_FALSE(queue.has(2));
  queue.enq(13);
  EXPECT_FALSE(queue.has(0xffffffff));
  EXPECT_EQ(queue.deq(), 11);
  queue.delAll();
  queue.enq(14);
  // Emptying the queue does not restart the numbering: 14 follows key 2 as key 3.
  EXPECT_EQ(queue.get(3), 14);
}

TEST(ActivityManagerTest, AWatchThatGoesFirstRunsBeforeTheOthersOfItsTurn) {
  // More ready descriptors than a turn takes: the one that goes first runs all the same.
  std::vector<std::array<int, 2>> pipes(70);
  std::vector<int> order;
  const auto reactor = Fenna::make<Probe>();
  std::vector<std::unique_ptr<FdWatch>> watches;
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    ASSERT_EQ(pipe(pipes[i].data()), 0);
    watches.push_back(std::make_unique<FdWatch>(*reactor, [&, i] {
      std::array<char, 1> byte;
      ASSERT_EQ(read(pipes[i][0], byte.data(), 1), 1);
      order.push_back(int(i));
    }));
    // Only the last watch goes first; being started last, it would hardly lead by chance.
    watches.back()->firstInTurnIs(i == pipes.size() - 1);
    watches.back()->start(pipes[i][0]);
    ASSERT_EQ(write(pipes[i][1], "x", 1), 1);
  }
  activityManager().runOnce(0);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), 69);
  EXPECT_EQ(std::count(order.begin(), order.end(), 69), 1);
  watches.clear();
  for (const auto& [out, in] : pipes) close(out), close(in);
}

TEST(ActivityManagerTest, AWatchGoneEarlierInItsTurnIsNotCalledAndAHandlerOutlivesItsWatch) {
  // Both descriptors are ready; whichever handler runs first deletes both watches, its own
  // included, and then goes on with what it holds.
  std::array<std::array<int, 2>, 2> pipes;
  std::vector<std::string> ran;
  const auto reactor = Fenna::make<Probe>();
  std::array<std::unique_ptr<FdWatch>, 2> watches;
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    ASSERT_EQ(pipe(pipes[i].data()), 0);
    // Forty characters exceed the in-place buffer of the common string libraries, so the name
    // lives on the heap and would be gone if the handler were destroyed along with its watch.
    watches[i] = std::make_unique<FdWatch>(*reactor, [&, name = std::string(40, char('a' + i))] {
      for (auto& watch : watches) watch.reset();
      ran.push_back(name);
    });
    watches[i]->start(pipes[i][0]);
    ASSERT_EQ(write(pipes[i][1], "x", 1), 1);
  }
  activityManager().runOnce(0);
  ASSERT_EQ(ran.size(), 1U);
  EXPECT_EQ(ran.front().size(), 40U);
  for (const auto& [out, in] : pipes) close(out), close(in);
}

TEST(ActivityManagerTest, AWatchWhoseDescriptorClosedFirstIsNeverCalledOnceGone) {
  // The kernel keeps watching a descriptor that was closed while a copy of it stays open, and
  // names the watch in its events after the watch is gone.
  std::array<int, 2> ends;
  ASSERT_EQ(pipe(ends.data()), 0);
  const int copy = dup(ends[0]);
  int calls = 0;
  const auto reactor = Fenna::make<Probe>();
  auto watch = std::make_unique<FdWatch>(*reactor, [&] { ++calls; });
  watch->start(ends[0]);
  close(ends[0]);
  watch.reset();
  FdWatch other(*reactor, [&] { ++calls; });  // In the slot of the one that is gone.
  std::array<int, 2> idle;
  ASSERT_EQ(pipe(idle.data()), 0);
  // Nothing is written to this pipe, so a call counted below could only stem from the closed
  // descriptor's event.
  other.start(idle[0]);
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  activityManager().runOnce(0);
  EXPECT_EQ(calls, 0);
  other.stop();
  for (const int end : {copy, ends[1], idle[0], idle[1]}) close(end);
}

TEST(ActivityManagerTest, OnTheRealClockATimerThatAHandlerArmsRunsInTheSameTurn) {
  // The host's own turns, which wait on the alarm: the first sets it for a far timer, and the
  // second, which finds it set, reads the clock only for what its handler armed.
  std::array<int, 2> ends;
  ASSERT_EQ(pipe(ends.data()), 0);
  std::vector<std::string> order;
  const auto reactor = Fenna::make<Probe>();
  Timer far(*reactor, [&] { order.emplace_back("far"); });
  far.timeMinIs(System::currentTime() + 3600);
  Moro::Task task(*reactor, [&] { order.emplace_back("task"); });
  FdWatch watch(*reactor, [&] {
    std::array<char, 1> byte;
    ASSERT_EQ(read(ends[0], byte.data(), 1), 1);
    order.emplace_back("descriptor");
    task.scheduleTask();
  });
  watch.start(ends[0]);
  for (int turn = 0; turn < 2; ++turn) {
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    // With no limit to the wait, the turn returns because the byte written above makes the
    // descriptor ready, not because of the timer an hour away.
    EXPECT_TRUE(activityManager().runOnce(Fenna::kNever));
  }
  EXPECT_THAT(order, ElementsAre("descriptor", "task", "descriptor", "task"));
  watch.stop();
  close(ends[0]), close(ends[1]);
}

}  // namespace
}  // namespace Vek
