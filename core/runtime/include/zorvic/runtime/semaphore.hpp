#pragma once

#include <cstddef>
#include <memory>

#include "zorvic/runtime.hpp"

namespace zorvic {

// A counting semaphore for tasks. Copies share the same permits.
class Semaphore {
 public:
  struct State;

  // A permit; given back when destroyed (or by release()).
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : s_(std::move(o.s_)) {}
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release() noexcept;
    explicit operator bool() const noexcept { return s_ != nullptr; }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  explicit Semaphore(std::size_t permits);
  // Waits (first come, first served) until a permit is free. Cancellable.
  asio::awaitable<Permit> acquire() { return acquire_on(s_); }
  std::size_t available() const;
  // How many acquire() calls wait in line for a permit.
  std::size_t waiting() const;

 private:
  static asio::awaitable<Permit> acquire_on(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

}  // namespace zorvic
