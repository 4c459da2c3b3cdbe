// Runs a plain function on the runtime's blocking pool (or, with
// on_own_thread, on a thread of its own) and resumes the awaiting coroutine
// on its own executor with the result, or rethrows what the function threw.
//
// Written around g++ 12 coroutine bugs that corrupt the heap (a captured
// std::string freed at an address inside the coroutine frame):
// - a lambda handed by value into a coroutine, as asio's use_awaitable does
//   with an initiation, is copied bit for bit; so the job and the handler
//   travel here as plain pointers to heap copies;
// - a lambda temporary inside a co_await expression is mishandled the same
//   way; so the job must be a named local (the overload for temporaries is
//   deleted: passing one does not compile), taken by reference and moved
//   from, and callers co_await the awaitable from a named local too:
//     auto job = [path] { return start(path); };
//     auto running = fw::on_blocking_pool(job);  // or fw::on_own_thread(job)
//     auto result = co_await std::move(running);
#pragma once

#include "framework/runtime.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace fw {

namespace detail {
template <class R>
struct BlockingSignature {
  using type = void(std::exception_ptr, R);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};
}  // namespace detail

// Moves the job away from `f`, which is left in a moved-from state.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F& f) {
  using R = std::invoke_result_t<F&>;
  using Signature = typename detail::BlockingSignature<R>::type;
  F* job = new F(std::move(f));
  return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
      [job](auto handler) {
        using H = decltype(handler);
        H* waiting = new H(std::move(handler));
        asio::post(Runtime::shared().blocking(), [job, waiting] {
          std::unique_ptr<F> own_job(job);
          std::exception_ptr error;
          if constexpr (std::is_void_v<R>) {
            try {
              (*own_job)();
            } catch (...) { error = std::current_exception(); }
            auto ex = asio::get_associated_executor(*waiting);
            asio::post(ex, [waiting, error] {
              std::unique_ptr<H> h(waiting);
              (*h)(error);
            });
          } else {
            auto* result = new R{};
            try {
              *result = (*own_job)();
            } catch (...) { error = std::current_exception(); }
            auto ex = asio::get_associated_executor(*waiting);
            asio::post(ex, [waiting, error, result] {
              std::unique_ptr<H> h(waiting);
              std::unique_ptr<R> r(result);
              (*h)(error, std::move(*r));
            });
          }
        });
      },
      asio::use_awaitable);
}

// A temporary job would die with the full expression around a co_await while
// the coroutine still refers to it; name it first.
template <class F>
requires(!std::is_lvalue_reference_v<F>) void on_blocking_pool(F&& temporary) = delete;

// Like on_blocking_pool, but on a thread of the job's own, for waits that may
// last as long as a user-chosen timeout (a running process): however many
// there are, they never hold up the pool's shorter jobs, nor each other.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_own_thread(F& f) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "on_own_thread answers a value");
  F* job = new F(std::move(f));
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
      [job](auto handler) {
        using H = decltype(handler);
        H* waiting = new H(std::move(handler));
        auto body = [job, waiting] {
          std::unique_ptr<F> own_job(job);
          std::exception_ptr error;
          auto* result = new R{};
          try {
            *result = (*own_job)();
          } catch (...) { error = std::current_exception(); }
          own_job.reset();
          auto ex = asio::get_associated_executor(*waiting);
          asio::post(ex, [waiting, error, result] {
            std::unique_ptr<H> h(waiting);
            std::unique_ptr<R> r(result);
            (*h)(error, std::move(*r));
          });
        };
        try {
          std::thread(body).detach();
        } catch (...) {
          // No thread to be had: the job fails with that, on its own executor.
          delete job;
          std::exception_ptr error = std::current_exception();
          auto ex = asio::get_associated_executor(*waiting);
          asio::post(ex, [waiting, error] {
            std::unique_ptr<H> h(waiting);
            (*h)(error, R{});
          });
        }
      },
      asio::use_awaitable);
}

template <class F>
requires(!std::is_lvalue_reference_v<F>) void on_own_thread(F&& temporary) = delete;

}  // namespace fw
