/*
 * Takes a message from the page to a command handler and carries at most one answer back.
 * read_message checks origin and token before it copies the command and its arguments;
 * handle_message checks again, calls the handler and rejects unhandled names. Copies of a
 * Responder share one state, whose atomic flag lets only the first answer through to the sink. If
 * the last copy goes away unanswered, the state's destructor sends an answer in its place.
 */
#include "zorvic/desktop/page_calls.hpp"

#include <atomic>
#include <cmath>

#include "zorvic/desktop/packed_bytes.hpp"

namespace zorvic::desktop {

struct Responder::State {
  std::string command;
  AnswerSink sink;
  MainThreadPoster post;
  std::atomic<bool> answered{false};

  void deliver(Answer a) {
    // The sink (and what it holds of the webview) is used only on the main
    // thread; the answer travels there.
    auto answer = std::make_shared<Answer>(std::move(a));
    // The sink is copied into the task instead of being reached through this, because the
    // destructor also calls deliver and the state is gone when the task runs. The shared pointer
    // lets the task be copied without copying the answer.
    post([sink = sink, answer] { sink(std::move(*answer)); });
  }

  ~State() {
    if (answered.load()) return;
    Answer a;
    a.payload = SecretString("Command " + command + " ended without an answer");
    deliver(std::move(a));
  }
};

Responder::Responder(std::string command, AnswerSink sink, MainThreadPoster post) : s_(std::make_shared<State>()) {
  s_->command = std::move(command);
  s_->sink = std::move(sink);
  s_->post = std::move(post);
}

bool Responder::answer(Answer a) const {
  // The exchange settles a race between two callers: one sees false and delivers, the other's
  // answer is dropped.
  if (s_->answered.exchange(true)) return false;
  s_->deliver(std::move(a));
  return true;
}

bool Responder::resolve(SecretString json) const { return answer(Answer{true, true, std::move(json)}); }

bool Responder::reject(SecretString json) const { return answer(Answer{false, true, std::move(json)}); }

// The second flag is false because the text is plain, not JSON.
bool Responder::reject_text(std::string_view text) const { return answer(Answer{false, false, SecretString(text)}); }

bool Responder::answered() const { return s_->answered.load(); }

namespace {

// Gives a bare sink the same one-answer rule as Responder, but delivers on the calling thread. It
// cannot be copied, since each copy's destructor would send an answer of its own.
struct Once {
  AnswerSink deliver;
  std::atomic<bool> done{false};

  explicit Once(AnswerSink d) : deliver(std::move(d)) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() {
    if (done.exchange(true)) return;
    Answer unanswered;
    unanswered.payload = SecretString(kUnansweredText);
    deliver(std::move(unanswered));
  }
};

}  // namespace

AnswerSink answer_once(AnswerSink deliver) {
  auto once = std::make_shared<Once>(std::move(deliver));
  return [once](Answer a) {
    if (!once->done.exchange(true)) once->deliver(std::move(a));
  };
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// The origin must end there or be followed by a slash, so a longer host name that starts with the
// same text does not match.
bool is_app_uri(std::string_view uri) { return uri.starts_with(kOriginSlash) || uri == kOrigin; }

// A failed check returns the message as filled so far; well_formed is assigned only by the last
// step, from the result of unpacking the arguments.
IncomingMessage read_message(std::string_view page_uri, MessageParts& parts, const SecretString& expected_token) {
  IncomingMessage m;
  m.page_uri = std::string(page_uri);
  // No command name is this long; a message's own text is not copied further.
  constexpr std::size_t kMaxCommandBytes = 256;
  SecretString command;
  if (!is_app_uri(page_uri) || !parts.text("token", expected_token.size(), m.token) ||
      !constant_time_equal(m.token.view(), expected_token.view()) || !parts.text("command", kMaxCommandBytes, command))
    return m;
  m.command = std::string(command.view());
  const std::optional<double> size = parts.number("size");
  const std::optional<double> count = parts.length("args");
  // The range test is written so that NaN fails it too, and it comes before the cast, which needs
  // a value that fits. The number count must then match the byte size exactly.
  if (!size || !(*size >= 0 && *size <= kMaxArgsBytes) || std::floor(*size) != *size || !count ||
      *count != static_cast<double>(packed_count(static_cast<std::size_t>(*size))))
    return m;
  const auto bytes = static_cast<std::size_t>(*size);
  m.well_formed = parts.numbers("args", packed_count(bytes), [&](std::span<const double> numbers) {
    SecretString args(bytes, '\0');
    auto* data = reinterpret_cast<std::uint8_t*>(args.data());
    if (!unpack_numbers(numbers, std::span<std::uint8_t>(data, bytes))) return false;
    m.args_json = std::move(args);
    return true;
  });
  return m;
}

void handle_message(IncomingMessage message, const SecretString& expected_token, const CommandHandler& handler,
                    AnswerSink sink, MainThreadPoster post) {
  Responder responder(message.command, std::move(sink), std::move(post));
  if (!message.well_formed || !is_app_uri(message.page_uri) ||
      !constant_time_equal(message.token.view(), expected_token.view())) {
    // A malformed message from the shell's own script cannot happen; every
    // such message is treated as a call from elsewhere.
    responder.reject_text(kForeignCallText);
    return;
  }
  // Copied because the command is moved into the call, while its name is still needed for the text
  // below.
  std::string name = message.command;
  // A handler that returns true may answer later through its copy of the responder. After false,
  // the rejection has no effect if an answer was already given.
  bool handled = handler && handler(CommandCall{std::move(message.command), std::move(message.args_json), responder});
  if (!handled) responder.reject_text(not_found_text(name));
}

}  // namespace zorvic::desktop
