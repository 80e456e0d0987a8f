// A job on the runtime's blocking pool whose failure to complete is an
// answer, not an exception: the job's result, or the text of why it did not
// complete (it threw). A cancelled command still unwinds as cancelled.
//
//   auto job = [in = std::move(bytes)] { return project_icon::normalize(in); };
//   auto done = co_await blocking_job(std::move(job));
//   if (!done) return Err(CommandError::from_message("could not prepare the picture: " + done.error()));
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error.hpp>

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "zorvic/result.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {

template <class F>
asio::awaitable<Result<std::invoke_result_t<F&>, std::string>> blocking_job(
    F job, std::source_location where = std::source_location::current()) {
  std::optional<std::invoke_result_t<F&>> done;
  std::string failure;
  try {
    done.emplace(co_await zorvic::blocking(std::move(job), where));
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // the command itself was cancelled
    failure = e.what();
  } catch (const std::exception& e) { failure = e.what(); }
  if (!done) co_return Err(std::move(failure));
  co_return std::move(*done);
}

}  // namespace zorvic::client
