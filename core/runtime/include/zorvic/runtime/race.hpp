// Two operations side by side within one task: the first to end (race), an
// operation against a time limit (with_deadline), two fallible operations that
// stop at the first failure (join_results). Every branch is cancellable.
#pragma once

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "zorvic/runtime.hpp"

namespace zorvic {

namespace detail {

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct Outcome {
  std::optional<ValueOf<T>> value;
  std::exception_ptr error;
  bool failed(const std::exception_ptr& spawn_error) const { return spawn_error || error; }
};

template <class T>
asio::awaitable<Outcome<T>> capture(asio::awaitable<T> a) {
  Outcome<T> o;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(a);
      o.value.emplace();
    } else {
      o.value.emplace(co_await std::move(a));
    }
  } catch (...) { o.error = std::current_exception(); }
  co_return o;
}

template <class T>
ValueOf<T> take_value(const std::exception_ptr& spawn_error, Outcome<T>& o) {
  if (spawn_error) std::rethrow_exception(spawn_error);
  if (o.error) std::rethrow_exception(o.error);
  return std::move(*o.value);
}

}  // namespace detail

// Runs `a` and `b` side by side within the current task and answers the result
// of whichever ends first (index 0 for `a`, 1 for `b`; void becomes
// std::monostate); the other is cancelled and its end awaited (cancelled
// branches end promptly). If the first to end threw, race rethrows it.
template <class A, class B>
asio::awaitable<std::variant<detail::ValueOf<A>, detail::ValueOf<B>>> race(asio::awaitable<A> a, asio::awaitable<B> b);

// `op`'s value, or none when `limit` passes first (then `op` is cancelled).
// For an awaitable<void> the answer is std::optional<std::monostate>.
template <class T>
asio::awaitable<std::optional<detail::ValueOf<T>>> with_deadline(asio::awaitable<T> op,
                                                                 std::chrono::steady_clock::duration limit);

// Runs two fallible operations side by side within the current task. As soon
// as one of them fails (an error Result, or an exception), the other is
// cancelled and the pair answers that error (or rethrows that exception);
// when both succeed it answers both values, `a`'s first.
template <class A, class B, class E>
asio::awaitable<Result<std::pair<A, B>, E>> join_results(asio::awaitable<Result<A, E>> a,
                                                         asio::awaitable<Result<B, E>> b);

// ==== template definitions ====

template <class A, class B>
asio::awaitable<std::variant<detail::ValueOf<A>, detail::ValueOf<B>>> race(asio::awaitable<A> a, asio::awaitable<B> b) {
  using V = std::variant<detail::ValueOf<A>, detail::ValueOf<B>>;
  auto ex = co_await asio::this_coro::executor;
  auto [order, ea, ra, eb, rb] = co_await asio::experimental::make_parallel_group(
                                     asio::co_spawn(ex, detail::capture(std::move(a)), asio::experimental::deferred),
                                     asio::co_spawn(ex, detail::capture(std::move(b)), asio::experimental::deferred))
                                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) co_return V(std::in_place_index<0>, detail::take_value(ea, ra));
  co_return V(std::in_place_index<1>, detail::take_value(eb, rb));
}

template <class T>
asio::awaitable<std::optional<detail::ValueOf<T>>> with_deadline(asio::awaitable<T> op,
                                                                 std::chrono::steady_clock::duration limit) {
  auto r = co_await race(std::move(op), sleep_for(limit));
  if (r.index() == 0) co_return std::optional<detail::ValueOf<T>>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

template <class A, class B, class E>
asio::awaitable<Result<std::pair<A, B>, E>> join_results(asio::awaitable<Result<A, E>> a,
                                                         asio::awaitable<Result<B, E>> b) {
  auto fails = [](const std::exception_ptr& spawn_error, const auto& outcome) {
    return outcome.failed(spawn_error) || !outcome.value->ok() ? asio::cancellation_type::all
                                                               : asio::cancellation_type::none;
  };
  auto ex = co_await asio::this_coro::executor;
  auto [order, ea, ra, eb, rb] = co_await asio::experimental::make_parallel_group(
                                     asio::co_spawn(ex, detail::capture(std::move(a)), asio::experimental::deferred),
                                     asio::co_spawn(ex, detail::capture(std::move(b)), asio::experimental::deferred))
                                     .async_wait(fails, asio::use_awaitable);
  // The first to fail, in the order they ended, decides.
  for (std::size_t which : order) {
    if (which == 0 && fails(ea, ra) != asio::cancellation_type::none) {
      auto r = detail::take_value(ea, ra);
      co_return Err(std::move(r.error()));
    }
    if (which == 1 && fails(eb, rb) != asio::cancellation_type::none) {
      auto r = detail::take_value(eb, rb);
      co_return Err(std::move(r.error()));
    }
  }
  co_return std::pair<A, B>(std::move(*detail::take_value(ea, ra)), std::move(*detail::take_value(eb, rb)));
}

}  // namespace zorvic
