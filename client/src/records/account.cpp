/*
 * Builds a UiConstants that takes over the given default server.
 */
#include "zorvic/client/records/account.hpp"

namespace zorvic::client {

UiConstants ui_constants(std::string default_server) {
  UiConstants c;
  c.default_server = std::move(default_server);
  return c;
}

}  // namespace zorvic::client
