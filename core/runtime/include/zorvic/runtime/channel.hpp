#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zorvic/runtime.hpp"

namespace zorvic {

// A bounded queue between tasks (any number of senders and receivers on any
// threads). Copies share the same channel. The receiving side closes it when
// it stops listening (put close() in a scope guard so that cancellation closes
// it too): waiting and later senders then fail, and queued values are dropped.
template <class T>
class Channel {
 public:
  // `capacity` values may wait in the channel (at least 1).
  explicit Channel(std::size_t capacity = 1);
  // Waits for room, then queues `value`. False when the channel is or gets
  // closed (the value is dropped). Cancellable (the value is dropped).
  asio::awaitable<bool> send(T value) { return send_on(s_, std::move(value)); }
  // The oldest value, waiting for one; none once the channel is closed.
  // Cancellable (nothing is taken then).
  asio::awaitable<std::optional<T>> receive() { return receive_on(s_); }
  void close();
  bool closed() const;

 private:
  struct State;
  // The operations hold the channel's state themselves, so that they do not
  // depend on the Channel object they were called on.
  static asio::awaitable<bool> send_on(std::shared_ptr<State> s, T value);
  static asio::awaitable<std::optional<T>> receive_on(std::shared_ptr<State> s);
  struct SendSlot {
    std::optional<T> value;
    bool accepted = false;
  };
  struct RecvSlot {
    std::optional<T> value;
  };
  struct State {
    std::mutex mu;
    std::size_t capacity;
    bool closed = false;
    std::deque<T> buffer;
    std::deque<std::pair<std::shared_ptr<detail::Completion>, std::shared_ptr<SendSlot>>> senders;
    std::deque<std::pair<std::shared_ptr<detail::Completion>, std::shared_ptr<RecvSlot>>> receivers;
  };
  // Moves a sender's value into the queue (the lock held).
  static void queue_value(State& s, SendSlot& slot) {
    s.buffer.push_back(std::move(*slot.value));
    slot.value.reset();
    slot.accepted = true;
  }
  // The cancellation of a waiting send or receive: takes the wait out of its
  // queue, if it is still there, and ends it.
  template <class Q>
  static auto withdrawer(std::weak_ptr<State> weak, Q State::*queue);
  std::shared_ptr<State> s_;
};

// ==== template definitions ====

template <class T>
Channel<T>::Channel(std::size_t capacity) : s_(std::make_shared<State>()) {
  s_->capacity = capacity == 0 ? 1 : capacity;
}

template <class T>
template <class Q>
auto Channel<T>::withdrawer(std::weak_ptr<State> weak, Q State::*queue) {
  return [weak = std::move(weak), queue](const std::shared_ptr<detail::Completion>& c) {
    auto s = weak.lock();
    if (!s) return;
    std::unique_lock lk(s->mu);
    auto& waiting = (*s).*queue;
    auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto& w) { return w.first == c; });
    if (it == waiting.end()) return;  // already served
    waiting.erase(it);
    lk.unlock();
    c->complete(true);
  };
}

template <class T>
asio::awaitable<bool> Channel<T>::send_on(std::shared_ptr<State> state, T value) {
  auto slot = std::make_shared<SendSlot>();
  slot->value.emplace(std::move(value));
  std::weak_ptr<State> weak = state;
  auto start = [s = std::move(state), slot](std::shared_ptr<detail::Completion> c) {
    std::unique_lock lk(s->mu);
    if (s->closed) {
      lk.unlock();
      c->complete(false);
      return;
    }
    if (!s->receivers.empty()) {
      auto receiver = std::move(s->receivers.front());
      s->receivers.pop_front();
      receiver.second->value.emplace(std::move(*slot->value));
      slot->value.reset();
      slot->accepted = true;
      lk.unlock();
      receiver.first->complete(false);
      c->complete(false);
      return;
    }
    if (s->buffer.size() < s->capacity) {
      queue_value(*s, *slot);
      lk.unlock();
      c->complete(false);
      return;
    }
    s->senders.emplace_back(std::move(c), slot);
  };
  auto withdraw_wait = withdrawer(weak, &State::senders);
  co_await detail::suspend(std::move(start), std::move(withdraw_wait));
  co_return slot->accepted;
}

template <class T>
asio::awaitable<std::optional<T>> Channel<T>::receive_on(std::shared_ptr<State> state) {
  auto slot = std::make_shared<RecvSlot>();
  std::weak_ptr<State> weak = state;
  auto start = [s = std::move(state), slot](std::shared_ptr<detail::Completion> c) {
    std::unique_lock lk(s->mu);
    if (!s->buffer.empty()) {
      slot->value.emplace(std::move(s->buffer.front()));
      s->buffer.pop_front();
      std::shared_ptr<detail::Completion> unblocked;
      if (!s->senders.empty()) {
        auto sender = std::move(s->senders.front());
        s->senders.pop_front();
        queue_value(*s, *sender.second);
        unblocked = std::move(sender.first);
      }
      lk.unlock();
      if (unblocked) unblocked->complete(false);
      c->complete(false);
      return;
    }
    if (s->closed) {
      lk.unlock();
      c->complete(false);
      return;
    }
    s->receivers.emplace_back(std::move(c), slot);
  };
  auto withdraw_wait = withdrawer(weak, &State::receivers);
  co_await detail::suspend(std::move(start), std::move(withdraw_wait));
  co_return std::move(slot->value);
}

template <class T>
void Channel<T>::close() {
  std::deque<T> dropped;
  decltype(s_->senders) senders;
  decltype(s_->receivers) receivers;
  {
    std::lock_guard lk(s_->mu);
    s_->closed = true;
    dropped.swap(s_->buffer);
    senders.swap(s_->senders);
    receivers.swap(s_->receivers);
    for (auto& sender : senders) sender.second->value.reset();
  }
  for (auto& sender : senders) sender.first->complete(false);
  for (auto& receiver : receivers) receiver.first->complete(false);
}

template <class T>
bool Channel<T>::closed() const {
  std::lock_guard lk(s_->mu);
  return s_->closed;
}

}  // namespace zorvic
