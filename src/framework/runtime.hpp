// The asynchronous runtime shared by every command task: a worker pool for
// tasks and a separate blocking pool for work that sits in system calls
// (processes, file waits, HTTP transfers), so a slow child never starves the
// tasks that only shuffle data.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace fw {

class Runtime {
 public:
  // Created on first use and kept for the life of the process.
  static Runtime& shared();

  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking() { return blocking_; }

  // Starts a detached task on the worker pool; nobody waits for it.
  void spawn(asio::awaitable<void> task) { asio::co_spawn(workers_, std::move(task), asio::detached); }

  // To run a plain function on the blocking pool from a coroutine, use
  // fw::on_blocking_pool (blocking.hpp).

 private:
  Runtime();
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace fw
