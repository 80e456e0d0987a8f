// A mutex that owns the data it guards and remembers a failure inside it.
//
// When an exception unwinds through a Guard, the mutex is marked poisoned: the
// data may be half-changed. Later lockers still get the data, and see
// `guard.poisoned()`, so each caller decides: answer "... lock poisoned", skip
// the step, or use the data as it is.
//
//   Mutex<Session> session;
//   auto g = session.lock();
//   if (g.poisoned()) return Err("session lock poisoned");
//   g->user_id = ...;
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace zorvic {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), lk_(std::move(o.lk_)), poisoned_(o.poisoned_), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (m_ && std::uncaught_exceptions() > exceptions_) m_->poisoned_.store(true, std::memory_order_relaxed);
    }

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const noexcept { return poisoned_; }
    T& operator*() noexcept { return m_->value_; }
    T* operator->() noexcept { return &m_->value_; }
    T& get() noexcept { return m_->value_; }

   private:
    friend class Mutex;
    Guard(Mutex* m, std::unique_lock<std::mutex> lk) noexcept
        : m_(m),
          lk_(std::move(lk)),
          poisoned_(m->poisoned_.load(std::memory_order_relaxed)),
          exceptions_(std::uncaught_exceptions()) {}
    Mutex* m_;
    std::unique_lock<std::mutex> lk_;
    bool poisoned_;
    int exceptions_;
  };

  Mutex() = default;
  template <class... A>
  explicit Mutex(std::in_place_t, A&&... a) : value_(std::forward<A>(a)...) {}
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mu_)); }
  // Never waits: none when another thread holds the lock.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lk(mu_, std::try_to_lock);
    if (!lk.owns_lock()) return std::nullopt;
    return Guard(this, std::move(lk));
  }
  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }
  // For tests and for a caller that repairs the data.
  void set_poisoned(bool p) noexcept { poisoned_.store(p, std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zorvic
