/*
 * Eight threads queue up one by one behind a lock the main thread holds, and once it is released
 * they must get the lock in the order they drew their tickets.
 */
#include "ostrel/logto/ticket_lock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ostrel::logto {
namespace {

TEST(TicketLock, WaitersAreServedInTheOrderTheyArrived) {
  TicketLock lock;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  lock.lock();
  for (int i = 0; i < 8; ++i) {
    // Read before the thread starts; the loop below waits for the count to move, so thread i holds
    // its ticket before thread i + 1 exists.
    const auto drawn = lock.tickets_drawn();
    waiters.emplace_back([&, i] {
      lock.lock();
      order.push_back(i);  // under the lock
      lock.unlock();
    });
    while (lock.tickets_drawn() == drawn) std::this_thread::yield();
  }
  lock.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace ostrel::logto
