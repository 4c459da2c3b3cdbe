// The FIFO asynchronous reader-writer lock: strict arrival order, readers
// share, and a waiting task never holds its thread.
#include "framework/rwlock.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Tasks that take the lock, note when they got it, and hold it until the
// test lets them go — all on ONE thread, so if waiting blocked the thread
// nothing after the first wait could run at all.
class Scenario {
 public:
  void reader(const std::string& name) { start(name, false); }
  void writer(const std::string& name) { start(name, true); }
  void release(const std::string& name) { gates_.at(name)->cancel(); }
  void settle() {
    ctx_.restart();
    ctx_.poll();
  }
  std::vector<std::string> log;
  fw::AsyncRwLock lock;

 private:
  void start(const std::string& name, bool write) {
    auto gate = std::make_shared<asio::steady_timer>(ctx_, asio::steady_timer::time_point::max());
    gates_[name] = gate;
    asio::co_spawn(
        ctx_,
        [this, name, write, gate]() -> asio::awaitable<void> {
          asio::error_code ec;
          if (write) {
            auto g = co_await lock.write();
            log.push_back(name);
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
          } else {
            auto g = co_await lock.read();
            log.push_back(name);
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
          }
          log.push_back("-" + name);
        },
        asio::detached);
    settle();
  }
  asio::io_context ctx_;
  std::map<std::string, std::shared_ptr<asio::steady_timer>> gates_;
};

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
  Scenario s;
  s.reader("r1");
  s.reader("r2");  // readers share
  s.writer("w");   // waits for both readers
  s.reader("r3");  // arrives after the writer: must wait behind it
  EXPECT_EQ(s.log, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(s.lock.waiting(), 2u);

  s.release("r1");
  s.settle();
  EXPECT_EQ(s.log, (std::vector<std::string>{"r1", "r2", "-r1"}));  // w still waits for r2
  s.release("r2");
  s.settle();
  EXPECT_EQ(s.log, (std::vector<std::string>{"r1", "r2", "-r1", "-r2", "w"}));
  s.release("w");
  s.settle();
  EXPECT_EQ(s.log.back(), "r3");
  EXPECT_EQ(s.lock.waiting(), 0u);
  s.release("r3");
  s.settle();
}

TEST(AsyncRwLock, ReadersBetweenWritersGoTogetherInOrder) {
  Scenario s;
  s.writer("w1");
  s.reader("r1");
  s.reader("r2");
  s.writer("w2");
  s.reader("r3");
  EXPECT_EQ(s.log, (std::vector<std::string>{"w1"}));
  s.release("w1");
  s.settle();
  // The run of readers before w2 is granted at once; r3 stays behind w2.
  EXPECT_EQ(s.log, (std::vector<std::string>{"w1", "-w1", "r1", "r2"}));
  s.release("r1");
  s.release("r2");
  s.settle();
  EXPECT_EQ(s.log.back(), "w2");
  s.release("w2");
  s.settle();
  EXPECT_EQ(s.log.back(), "r3");
  s.release("r3");
  s.settle();
}

TEST(AsyncRwLock, ManyTasksOnFewThreadsNeverOverlapAWriter) {
  // More tasks than threads, all waiting at once: they only finish if a
  // waiting task gives its thread back.
  fw::Locked<int> value(0);
  asio::thread_pool pool(2);
  std::atomic<int> readers{0}, done{0};
  std::atomic<bool> overlap{false};
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          asio::steady_timer t(co_await asio::this_coro::executor);
          if (i % 5 == 0) {
            auto w = co_await value.write();
            if (readers.load() != 0) overlap = true;
            ++*w;
            t.expires_after(100us);
            co_await t.async_wait(asio::use_awaitable);
            if (readers.load() != 0) overlap = true;
          } else {
            auto r = co_await value.read();
            ++readers;
            t.expires_after(50us);
            co_await t.async_wait(asio::use_awaitable);
            --readers;
          }
          ++done;
        },
        asio::detached);
  }
  auto end = std::chrono::steady_clock::now() + 20s;
  while (done.load() < kTasks && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  pool.join();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_FALSE(overlap.load());
}

}  // namespace
