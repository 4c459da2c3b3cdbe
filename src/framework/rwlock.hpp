// An asynchronous reader-writer lock that serves waiters strictly in the
// order they asked: a waiting writer holds back readers that arrive after it,
// so a stream of readers can never starve a writer. Waiting never blocks a
// thread; the coroutine is suspended and resumed on its own executor.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fw {

class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard() = default;
    explicit ReadGuard(AsyncRwLock* l) : lock_(l) {}
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~ReadGuard() { release(); }
    void release() {
      if (lock_) std::exchange(lock_, nullptr)->unlock_read();
    }

   private:
    AsyncRwLock* lock_ = nullptr;
  };

  class WriteGuard {
   public:
    WriteGuard() = default;
    explicit WriteGuard(AsyncRwLock* l) : lock_(l) {}
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~WriteGuard() { release(); }
    void release() {
      if (lock_) std::exchange(lock_, nullptr)->unlock_write();
    }

   private:
    AsyncRwLock* lock_ = nullptr;
  };

 private:
  struct Waiter {
    bool write;
    std::function<void()> wake;
  };

  // Declared before its callers: its return type is deduced.
  template <class Token = asio::use_awaitable_t<>>
  auto acquire(bool write, Token token = {}) {
    return asio::async_initiate<Token, void()>(
        [this, write](auto handler) {
          std::unique_lock<std::mutex> g(m_);
          if (queue_.empty() && (write ? (!writer_ && readers_ == 0) : !writer_)) {
            if (write)
              writer_ = true;
            else
              ++readers_;
            g.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          queue_.push_back(Waiter{write, [h]() {
                                    auto ex = asio::get_associated_executor(*h);
                                    asio::post(ex, std::move(*h));
                                  }});
        },
        token);
  }

 public:
  asio::awaitable<ReadGuard> read() {
    co_await acquire(false);
    co_return ReadGuard(this);
  }
  asio::awaitable<WriteGuard> write() {
    co_await acquire(true);
    co_return WriteGuard(this);
  }

  // For tests and diagnostics only.
  std::size_t waiting() {
    std::lock_guard<std::mutex> g(m_);
    return queue_.size();
  }

 private:
  void unlock_read() {
    std::unique_lock<std::mutex> g(m_);
    --readers_;
    grant(g);
  }
  void unlock_write() {
    std::unique_lock<std::mutex> g(m_);
    writer_ = false;
    grant(g);
  }

  // Hands the lock to the waiters at the front of the queue that can hold it
  // together: one writer, or a run of readers up to the next writer.
  void grant(std::unique_lock<std::mutex>& g) {
    std::vector<std::function<void()>> wake;
    while (!queue_.empty()) {
      Waiter& w = queue_.front();
      if (w.write) {
        if (writer_ || readers_ > 0) break;
        writer_ = true;
      } else {
        if (writer_) break;
        ++readers_;
      }
      wake.push_back(std::move(w.wake));
      queue_.pop_front();
      if (writer_) break;
    }
    g.unlock();
    for (auto& f : wake) f();
  }

  std::mutex m_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> queue_;
};

// A value behind the lock, shared by handle.
template <class T>
class Locked {
 public:
  template <class... A>
  explicit Locked(A&&... a) : value_(std::forward<A>(a)...) {}

  class Read {
   public:
    Read(AsyncRwLock::ReadGuard g, const T* v) : g_(std::move(g)), v_(v) {}
    const T& operator*() const { return *v_; }
    const T* operator->() const { return v_; }
    void release() { g_.release(); }

   private:
    AsyncRwLock::ReadGuard g_;
    const T* v_;
  };
  class Write {
   public:
    Write(AsyncRwLock::WriteGuard g, T* v) : g_(std::move(g)), v_(v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }
    void release() { g_.release(); }

   private:
    AsyncRwLock::WriteGuard g_;
    T* v_;
  };

  asio::awaitable<Read> read() { co_return Read(co_await lock_.read(), &value_); }
  asio::awaitable<Write> write() { co_return Write(co_await lock_.write(), &value_); }
  AsyncRwLock& lock() { return lock_; }

 private:
  AsyncRwLock lock_;
  T value_;
};

}  // namespace fw
