// Every record the client reads from a server's answer, one at a time: the first
// byte picks the record (and whether the answer is a list of them), the rest is
// the body. What reads from bytes reads the same from the held value, and a
// record that reads is written and read back equal. The error body's message
// reaches the person cut to its limit, and only from a body that reads.
#include <cstddef>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "json_round_trip.hpp"
#include "zorvic/api/account.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/api/signin.hpp"
#include "zorvic/client/net/error_body.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/text.hpp"

using namespace zorvic;

namespace {

template <class T>
void one_or_list(bool list, std::string_view input) {
  if (list) {
    fuzz::json_round_trip<std::vector<T>>(input);
  } else {
    fuzz::json_round_trip<T>(input);
  }
}

void error_body(std::span<const std::uint8_t> body) {
  const auto message = client::detail::read_error_body(body);
  const bool reads = json::decode<client::ErrorBody>(json::as_text(body)).ok();
  FUZZ_CHECK(message.has_value() == reads);
  if (message) FUZZ_CHECK(text::count_scalars(*message) <= client::kMaxServerMessageChars + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const bool list = (pick & 0x80) != 0;
  const auto body = fuzz::bytes(data + 1, size - 1);
  const auto input = json::as_text(body);
  switch (pick & 0x7f) {
    case 0: one_or_list<api::UserProfile>(list, input); break;
    case 1: one_or_list<api::Capabilities>(list, input); break;
    case 2: one_or_list<api::SessionResponse>(list, input); break;
    case 3: one_or_list<api::Health>(list, input); break;
    case 4: one_or_list<api::PublicUser>(list, input); break;
    case 5: one_or_list<api::OAuthStartResponse>(list, input); break;
    case 6: one_or_list<api::OAuthCallbackResponse>(list, input); break;
    case 7: one_or_list<api::RegistrationRequired>(list, input); break;
    case 8: one_or_list<api::DeviceChallenge>(list, input); break;
    case 9: one_or_list<api::RegisteredDevice>(list, input); break;
    case 10: one_or_list<api::SecretView>(list, input); break;
    case 11: one_or_list<api::SecretKeyView>(list, input); break;
    case 12: one_or_list<api::ProjectView>(list, input); break;
    case 13: one_or_list<api::ProjectIcon>(list, input); break;
    case 14: one_or_list<api::ProjectIconSet>(list, input); break;
    case 15: one_or_list<api::InviteView>(list, input); break;
    case 16: one_or_list<api::AccessView>(list, input); break;
    case 17: one_or_list<api::SharingSummary>(list, input); break;
    case 18: one_or_list<api::RevokeAccessResponse>(list, input); break;
    case 19: one_or_list<api::Created>(list, input); break;
    case 20: error_body(body); break;
    default: break;
  }
  return 0;
}
