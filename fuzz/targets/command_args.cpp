// The page's arguments of every command that takes any, read key by key as the
// command reads them: the first byte picks the command, the rest is the
// arguments' JSON text. A call either reads or is refused with the shell's
// plain-text refusal naming the key and the command, and a refusal never
// repeats a text the page sent under a key read as a secret (a passphrase, a
// token). (The reader's wording quotes a string found where another kind was
// expected, so a string in the wrong place inside a record is repeated.)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/client/settings.hpp"
#include "zorvic/client/usage_report.hpp"
#include "zorvic/desktop/command_args.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/secure.hpp"

using namespace zorvic;

namespace {

// Every text of at least six bytes under `v` (shorter ones may well appear in
// a refusal's own words).
void collect_texts(const json::Value& v, std::vector<std::string>& out) {
  if (const auto* s = v.as_string()) {
    if (s->view().size() >= 6) out.emplace_back(s->view());
  } else if (const auto* a = v.as_array()) {
    for (const auto& item : *a) collect_texts(item, out);
  } else if (const auto* o = v.as_object()) {
    for (const auto& m : *o) collect_texts(m.value, out);
  }
}

class Call {
 public:
  Call(std::string_view command, std::string_view args_json)
      : command_(command), args_(desktop::CommandArgs::parse(command, args_json)) {
    if (auto held = json::parse_page(args_json)) held_ = std::move(*held);
  }

  // Reads `key` as the command does; a key marked secret has its texts kept
  // to be looked for in a refusal.
  template <class T>
  Call& read(std::string_view key, bool secret = false) {
    if (refused_) return *this;
    if (secret) {
      if (const json::Value* v = held_.find(key)) collect_texts(*v, secret_texts_);
    }
    T out{};
    if (!args_.read(key, out)) {
      refused_ = true;
      check_refusal(key);
    }
    return *this;
  }

 private:
  void check_refusal(std::string_view key) const {
    const std::string& text = args_.refusal();
    const std::string head = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
    FUZZ_CHECK(text.starts_with(head));
    for (const auto& secret : secret_texts_) FUZZ_CHECK(text.find(secret) == std::string::npos);
  }

  std::string_view command_;
  desktop::CommandArgs args_;
  json::Value held_;
  std::vector<std::string> secret_texts_;
  bool refused_ = false;
};

constexpr bool kSecret = true;

void read_command(std::uint8_t pick, std::string_view args) {
  using OptSecret = std::optional<SecretString>;
  using OptText = std::optional<std::string>;
  using Texts = std::vector<std::string>;
  switch (pick % 30) {
    case 0:
      Call("register", args)
          .read<std::string>("serverUrl")
          .read<std::string>("email")
          .read<SecretString>("password", kSecret)
          .read<OptSecret>("registrationToken", kSecret);
      break;
    case 1:
      Call("login", args)
          .read<std::string>("serverUrl")
          .read<std::string>("email")
          .read<SecretString>("password", kSecret);
      break;
    case 2: Call("unlock", args).read<SecretString>("password", kSecret); break;
    case 3: Call("server_capabilities", args).read<std::string>("serverUrl"); break;
    case 4:
      Call("google_create_account", args)
          .read<SecretString>("password", kSecret)
          .read<OptSecret>("registrationToken", kSecret);
      break;
    case 5:
      Call("change_password", args).read<SecretString>("current", kSecret).read<SecretString>("newPassword", kSecret);
      break;
    case 6:
      Call("change_server_address", args).read<SecretString>("current", kSecret).read<std::string>("newServerUrl");
      break;
    case 7: Call("prepare_picked_import", args).read<OptSecret>("passphrase", kSecret); break;
    case 8: Call("run_import", args).read<std::uint32_t>("token").read<bool>("includeExisting"); break;
    case 9:
      Call("export_vault", args)
          .read<SecretString>("accountPassphrase", kSecret)
          .read<SecretString>("exportPassphrase", kSecret)
          .read<bool>("includeShared");
      break;
    case 10: Call("save_export_file", args).read<std::string>("contents"); break;
    case 11: Call("pick_project_icon", args).read<std::int64_t>("id"); break;
    case 12:
      Call("create_project_with_icon", args).read<std::string>("name").read<std::vector<std::uint8_t>>("image");
      break;
    case 13: Call("project_icons", args).read<Texts>("hashes"); break;
    case 14: Call("lookup_invitee", args).read<std::string>("email").read<OptText>("fingerprint"); break;
    case 15:
      Call("invite", args)
          .read<std::int64_t>("id")
          .read<std::string>("email")
          .read<std::string>("message")
          .read<std::string>("confirmedPublicKey")
          .read<bool>("shareProject")
          .read<OptText>("retypedFingerprint");
      break;
    case 16: Call("accept_invite", args).read<std::int64_t>("inviteId").read<OptText>("typedFingerprint"); break;
    case 17: Call("cancel_invite", args).read<std::int64_t>("id").read<std::int64_t>("inviteId"); break;
    case 18:
      Call("revoke_access", args)
          .read<std::int64_t>("id")
          .read<std::int64_t>("userId")
          .read<std::vector<client::ConfirmedKey>>("confirmed");
      break;
    case 19: Call("set_lock_settings", args).read<client::LockSettings>("settings"); break;
    case 20: Call("record_crash", args).read<client::CrashKind>("kind").read<Texts>("frames"); break;
    case 21: Call("stranded_address", args).read<OptText>("remembered"); break;
    case 22:
      Call("check_invitees", args)
          .read<std::string>("typed")
          .read<Texts>("queued")
          .read<Texts>("members")
          .read<Texts>("invites");
      break;
    case 23: Call("cancel_import", args).read<std::optional<std::uint32_t>>("token"); break;
    case 24: Call("generate_password", args).read<std::uint64_t>("length").read<bool>("symbols"); break;
    case 25: Call("create_secret", args).read<client::SecretForm>("form"); break;
    case 26: Call("update_secret", args).read<std::int64_t>("id").read<client::SecretForm>("form"); break;
    case 27: Call("move_secret", args).read<std::int64_t>("id").read<std::optional<std::int64_t>>("projectId"); break;
    case 28: Call("record_screen", args).read<client::Screen>("screen"); break;
    default:
      Call("set_member_project", args).read<std::int64_t>("id").read<std::int64_t>("userId").read<bool>("shareProject");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  read_command(data[0], fuzz::text(data + 1, size - 1));
  return 0;
}
