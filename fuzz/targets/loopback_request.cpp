// The sign-in redirect's loopback listener, on any bytes as what a local
// connection sent: the request line's target, the address made of it, and the
// redirect's parameters read from that address, as the listener reads them.
#include <string>

#include "fuzz_target.hpp"
#include "zorvic/client/account/oauth_listener.hpp"
#include "zorvic/url.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto target = client::oauth_listener::request_target(fuzz::text(data, size));
  if (!target) return 0;
  FUZZ_CHECK(!target->empty() && target->front() == '/');
  auto address = url::Url::parse("http://127.0.0.1" + *target);
  if (!address) return 0;
  FUZZ_CHECK(address->host() == "127.0.0.1");
  auto outcome = client::oauth_listener::parse_callback(*address, "expected-state");
  if (outcome) FUZZ_CHECK(!outcome->empty());
  return 0;
}
