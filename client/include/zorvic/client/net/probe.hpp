// The server probe: before the client talks to an address that did not come
// from the signed-in session, it asks the server's health endpoint which API
// protocol it speaks and which clients it still serves.
//
//   auto client = co_await probe_server(address);   // ApiClient or CommandError
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

#include "zorvic/api/account.hpp"
#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/command_error.hpp"

namespace zorvic::client {

// The API protocol version this app speaks.
inline constexpr std::uint32_t PROTOCOL_VERSION = 11;
// The lowest server protocol this app accepts.
inline constexpr std::uint32_t MIN_SERVER_PROTOCOL = 4;

// The verdict on a server's Health: none when this app can talk to it, else the
// Incompatible failure. A server that needs a newer client is reported before
// one that is too old.
std::optional<client::ClientError> health_verdict(const api::Health& health);

// Builds an ApiClient (no token) for `server`, unchanged, and sends GET
// `server` + "/health" under the usual time-out and retry rule. Answers the
// client, or the CommandError of the failure: "invalid_url", "network" (no
// answer, or a health answer whose body could not be received), "server" (3xx
// or any other non-2xx status), "incompatible" (no Health, or a protocol this
// app cannot use).
asio::awaitable<Result<client::ApiClient, CommandError>> probe_server(std::string_view server,
                                                                      client::ApiClientOptions options = {});

}  // namespace zorvic::client
