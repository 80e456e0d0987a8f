/*
 * Checks that an address leads to a server this app can talk to before handing out a client for
 * it. probe_server builds the client, fetches /health and passes the decoded answer to
 * health_verdict. Failures of the address, the connection, the status and the protocol versions
 * each become a CommandError with their own text.
 */
#include "zorvic/client/net/probe.hpp"

#include <string>

namespace zorvic::client {

using client::ClientError;

std::optional<ClientError> health_verdict(const api::Health& health) {
  // The server's demand is tested first, so its message wins if both tests would fail. With
  // PROTOCOL_VERSION at 4, for example, a minimum of 5 is refused and a minimum of 4 passes.
  if (health.min_client_protocol > PROTOCOL_VERSION)
    return ClientError::incompatible("this server needs a newer zorvic: it serves protocol " +
                                     std::to_string(health.min_client_protocol) + " and later, and this app speaks " +
                                     std::to_string(PROTOCOL_VERSION));
  if (health.protocol < MIN_SERVER_PROTOCOL)
    return ClientError::incompatible("this server is too old for this app: it speaks protocol " +
                                     std::to_string(health.protocol) + ", and this app needs " +
                                     std::to_string(MIN_SERVER_PROTOCOL) + " or later");
  return std::nullopt;
}

asio::awaitable<Result<client::ApiClient, CommandError>> probe_server(std::string_view server,
                                                                      client::ApiClientOptions options) {
  auto built = client::ApiClient::create(server, std::move(options));
  if (!built) co_return Err(CommandError::from_client_error(std::move(built).error()));
  client::ApiClient api = std::move(*built);

  // Only a 2xx body is read; no other status is treated apart.
  auto only_success = [](std::uint16_t status) { return status >= 200 && status <= 299; };
  auto answer =
      co_await api.exchange(client::Method::get, api.base() + "/health", std::nullopt, std::nullopt, only_success);
  if (!answer) co_return Err(CommandError::from_client_error(std::move(answer).error()));
  const client::HttpResponse& r = *answer;
  if (r.status < 200 || r.status > 299) {
    auto redirect = client::redirected_to(r.status, r.headers);
    std::string message =
        redirect ? std::move(*redirect) : "the server's health check returned " + client::status_text(r.status);
    co_return Err(CommandError::from_client_error(ClientError::bad_response(std::move(message))));
  }
  // A body that never arrived says nothing about the server's protocol: the
  // connection failed, so this is a network failure.
  if (r.body_error)
    co_return Err(
        CommandError::from_client_error(ClientError::unreachable(client::describe_transport_error(*r.body_error))));
  auto health = json::decode_body<api::Health>(r.body.span());
  // A complete 2xx body that does not decode as Health is taken as a sign of an old server, not as
  // a bad response.
  if (!health)
    co_return Err(CommandError::from_client_error(ClientError::incompatible(
        "this server does not report a protocol version, so it is older than this app can talk to")));
  if (auto refusal = health_verdict(*health)) co_return Err(CommandError::from_client_error(std::move(*refusal)));
  // The caller gets the same client, so its pool and any connection kept from the probe serve the
  // next requests.
  co_return std::move(api);
}

}  // namespace zorvic::client
