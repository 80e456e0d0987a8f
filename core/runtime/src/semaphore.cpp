/*
 * Hands out a counted number of permits to coroutines and queues those that find none free. An
 * acquire either takes one from the count or parks its completion in a deque in the shared State;
 * releasing a Permit offers it to the front of that deque, and the count rises when nobody waits.
 * Granting and withdrawing both remove the entry under the mutex, so a waiter already picked for a
 * permit is no longer found by a withdrawal.
 */
#include "zorvic/runtime/semaphore.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace zorvic {

struct Semaphore::State {
  std::mutex mu;
  std::size_t available = 0;
  std::deque<std::shared_ptr<detail::Completion>> waiters;
};

Semaphore::Semaphore(std::size_t permits) : s_(std::make_shared<State>()) { s_->available = permits; }

asio::awaitable<Semaphore::Permit> Semaphore::acquire_on(std::shared_ptr<State> state) {
  std::weak_ptr<State> weak = state;
  auto start = [s = state](std::shared_ptr<detail::Completion> c) {
    std::unique_lock lk(s->mu);
    if (s->available > 0 && s->waiters.empty()) {
      --s->available;
      lk.unlock();
      c->complete(false);
      return;
    }
    s->waiters.push_back(std::move(c));
  };
  auto withdraw_wait = [weak](const std::shared_ptr<detail::Completion>& c) {
    auto s = weak.lock();
    if (!s) return;
    std::unique_lock lk(s->mu);
    auto it = std::find(s->waiters.begin(), s->waiters.end(), c);
    if (it == s->waiters.end()) return;
    s->waiters.erase(it);
    lk.unlock();
    c->complete(true);
  };
  co_await detail::suspend(std::move(start), std::move(withdraw_wait));
  co_return Permit(std::move(state));
}

std::size_t Semaphore::available() const {
  std::lock_guard lk(s_->mu);
  return s_->available;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lk(s_->mu);
  return s_->waiters.size();
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::move(o.s_);
  }
  return *this;
}

void Semaphore::Permit::release() noexcept {
  // Leaves s_ null, so a second release does nothing.
  std::shared_ptr<State> s = std::move(s_);
  if (!s) return;
  for (;;) {
    std::unique_lock lk(s->mu);
    if (s->waiters.empty()) {
      ++s->available;
      return;
    }
    // The permit passes straight to the longest waiter.
    std::shared_ptr<detail::Completion> next = std::move(s->waiters.front());
    s->waiters.pop_front();
    lk.unlock();
    // A waiter that turns the completion down did not take the permit, so the next one is tried.
    if (next->complete(false)) return;
  }
}

}  // namespace zorvic
