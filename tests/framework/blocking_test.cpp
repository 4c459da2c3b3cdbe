// fw::on_blocking_pool: runs a job off the workers and hands back its result
// or its exception, and refuses a job that is only a temporary.
#include "framework/blocking.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Checks at compile time that fw::on_blocking_pool accepts a named job and rejects a temporary,
// then runs two jobs from a coroutine on the shared workers. One returns a value and the other
// throws, and both outcomes are joined into one string for the test to compare.
template <class F>
constexpr bool takes_named = requires(F& f) {
  fw::on_blocking_pool(f);
};
template <class F>
constexpr bool takes_temporary = requires(F f) {
  fw::on_blocking_pool(std::move(f));
};

struct Job {
  std::string operator()() const { return "done"; }
};
static_assert(takes_named<Job>);
static_assert(!takes_temporary<Job>, "a temporary job must not compile");

asio::awaitable<std::string> run_both() {
  std::thread::id caller = std::this_thread::get_id();
  std::string where;
  // The job and `where`, which it writes by reference, live in the coroutine's frame, so both are
  // still there when the pool runs it.
  auto job = [caller, &where] {
    where = std::this_thread::get_id() == caller ? "caller" : "pool";
    return std::string("value");
  };
  auto running = fw::on_blocking_pool(job);
  std::string value = co_await std::move(running);
  auto failing = [] { throw std::runtime_error("job failed"); };
  auto failed = fw::on_blocking_pool(failing);
  try {
    co_await std::move(failed);
  } catch (const std::runtime_error& e) { co_return value + " " + where + " " + e.what(); }
  co_return "no exception";
}

TEST(OnBlockingPool, ResultAndExceptionComeBack) {
  // get() blocks the test's own thread until the coroutine ends.
  auto fut = asio::co_spawn(fw::Runtime::shared().workers(), run_both(), asio::use_future);
  EXPECT_EQ(fut.get(), "value pool job failed");
}

}  // namespace
