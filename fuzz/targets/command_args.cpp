// The page's arguments of every command that takes any, read key by key as the
// command reads them: the first byte picks the command, the rest is the
// arguments' JSON text. A call either reads or is refused with the shell's
// plain-text refusal naming the key and the command, and the refusal does not
// depend on what a key carrying a secret (a passphrase, a token) held: with
// those texts masked the same call is refused in the same words.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/client/session/settings.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/desktop/command_args.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/secure.hpp"

using namespace zorvic;

namespace {

// The keys whose values are secrets (passphrases, tokens).
constexpr std::string_view kSecretKeys[] = {"password",   "current",           "newPassword",     "registrationToken",
                                            "passphrase", "accountPassphrase", "exportPassphrase"};

// Every text under `v` replaced by one of its length that differs from it in
// every byte.
void mask_texts(json::Value& v) {
  if (const auto* s = v.as_string()) {
    std::string other(s->view().size(), 'x');
    for (std::size_t i = 0; i < other.size(); ++i)
      if (s->view()[i] == 'x') other[i] = 'y';
    v = json::Value(std::string_view(other));
  } else if (auto* a = v.as_array()) {
    for (auto& item : *a) mask_texts(item);
  } else if (auto* o = v.as_object()) {
    for (auto& m : *o) mask_texts(m.value);
  }
}

// The arguments with the texts under every secret key masked; none when the
// text is not a JSON object or holds no secret key.
std::optional<std::string> masked(std::string_view args_json) {
  auto held = json::parse_page(args_json);
  if (!held || !held->as_object()) return std::nullopt;
  bool any = false;
  for (auto& m : *held->as_object()) {
    for (std::string_view key : kSecretKeys) {
      if (m.name != key) continue;
      mask_texts(m.value);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return json::to_string(*held);
}

class Call {
 public:
  Call(std::string_view command, std::string_view args_json)
      : command_(command), args_(desktop::CommandArgs::parse(command, args_json)) {}

  // Reads `key` as the command does; the first refusal ends the call.
  template <class T>
  Call& read(std::string_view key) {
    if (refused_) return *this;
    T out{};
    if (!args_.read(key, out)) {
      refused_ = true;
      const std::string head = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
      FUZZ_CHECK(args_.refusal().starts_with(head));
    }
    return *this;
  }

  // The refusal's text; empty when every key read.
  std::string refusal() const { return refused_ ? args_.refusal() : std::string(); }

 private:
  std::string_view command_;
  desktop::CommandArgs args_;
  bool refused_ = false;
};

std::string read_command(std::uint8_t pick, std::string_view args) {
  using OptSecret = std::optional<SecretString>;
  using OptText = std::optional<std::string>;
  using Texts = std::vector<std::string>;
  switch (pick % 30) {
    case 0:
      return Call("register", args)
          .read<std::string>("serverUrl")
          .read<std::string>("email")
          .read<SecretString>("password")
          .read<OptSecret>("registrationToken")
          .refusal();
    case 1:
      return Call("login", args)
          .read<std::string>("serverUrl")
          .read<std::string>("email")
          .read<SecretString>("password")
          .refusal();
    case 2: return Call("unlock", args).read<SecretString>("password").refusal();
    case 3: return Call("server_capabilities", args).read<std::string>("serverUrl").refusal();
    case 4:
      return Call("google_create_account", args)
          .read<SecretString>("password")
          .read<OptSecret>("registrationToken")
          .refusal();
    case 5:
      return Call("change_password", args).read<SecretString>("current").read<SecretString>("newPassword").refusal();
    case 6:
      return Call("change_server_address", args)
          .read<SecretString>("current")
          .read<std::string>("newServerUrl")
          .refusal();
    case 7: return Call("prepare_picked_import", args).read<OptSecret>("passphrase").refusal();
    case 8: return Call("run_import", args).read<std::uint32_t>("token").read<bool>("includeExisting").refusal();
    case 9:
      return Call("export_vault", args)
          .read<SecretString>("accountPassphrase")
          .read<SecretString>("exportPassphrase")
          .read<bool>("includeShared")
          .refusal();
    case 10: return Call("save_export_file", args).read<std::string>("contents").refusal();
    case 11: return Call("pick_project_icon", args).read<std::int64_t>("id").refusal();
    case 12:
      return Call("create_project_with_icon", args)
          .read<std::string>("name")
          .read<std::vector<std::uint8_t>>("image")
          .refusal();
    case 13: return Call("project_icons", args).read<Texts>("hashes").refusal();
    case 14: return Call("lookup_invitee", args).read<std::string>("email").read<OptText>("fingerprint").refusal();
    case 15:
      return Call("invite", args)
          .read<std::int64_t>("id")
          .read<std::string>("email")
          .read<std::string>("message")
          .read<std::string>("confirmedPublicKey")
          .read<bool>("shareProject")
          .read<OptText>("retypedFingerprint")
          .read<OptText>("typedFingerprint")
          .refusal();
    case 16:
      return Call("accept_invite", args).read<std::int64_t>("inviteId").read<OptText>("typedFingerprint").refusal();
    case 17: return Call("cancel_invite", args).read<std::int64_t>("id").read<std::int64_t>("inviteId").refusal();
    case 18:
      return Call("revoke_access", args)
          .read<std::int64_t>("id")
          .read<std::int64_t>("userId")
          .read<std::vector<client::ConfirmedKey>>("confirmed")
          .refusal();
    case 19: return Call("set_lock_settings", args).read<client::LockSettings>("settings").refusal();
    case 20: return Call("record_crash", args).read<client::CrashKind>("kind").read<Texts>("frames").refusal();
    case 21: return Call("stranded_address", args).read<OptText>("remembered").refusal();
    case 22:
      return Call("check_invitees", args)
          .read<std::string>("typed")
          .read<Texts>("queued")
          .read<Texts>("members")
          .read<Texts>("invites")
          .refusal();
    case 23: return Call("cancel_import", args).read<std::optional<std::uint32_t>>("token").refusal();
    case 24: return Call("generate_password", args).read<std::uint64_t>("length").read<bool>("symbols").refusal();
    case 25: return Call("create_secret", args).read<client::SecretForm>("form").refusal();
    case 26: return Call("update_secret", args).read<std::int64_t>("id").read<client::SecretForm>("form").refusal();
    case 27:
      return Call("move_secret", args)
          .read<std::int64_t>("id")
          .read<std::optional<std::int64_t>>("projectId")
          .refusal();
    case 28: return Call("record_screen", args).read<client::Screen>("screen").refusal();
    default:
      return Call("set_member_project", args)
          .read<std::int64_t>("id")
          .read<std::int64_t>("userId")
          .read<bool>("shareProject")
          .refusal();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view args = fuzz::text(data + 1, size - 1);
  const std::string refusal = read_command(data[0], args);
  // What a secret key held never shows in the answer: masked, the same call is
  // refused in the same words (or not at all).
  if (auto other = masked(args)) FUZZ_CHECK(read_command(data[0], *other) == refusal);
  return 0;
}
