// The page's calls of the native commands, as the native side takes and
// answers them: each call of the page's `__zorvicInvoke(name, args)` (given
// by the invoke script, desktop/channel/invoke.js) arrives on the channel as
// one message, becomes one `CommandCall` with a `Responder` that answers it
// once, from any thread.
//
// The page receives a resolved value (the JSON of `resolve`) or a rejection:
// the JSON value of `reject` (a command error object) or the plain text of
// `reject_text` (the shell's own refusals).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorvic/desktop/context.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::desktop {

// One answer as the shell delivers it to the page.
struct Answer {
  bool ok = false;           // resolve (true) or reject (false)
  bool is_json = false;      // payload is JSON text (true) or plain text (false)
  SecretString payload;      // may hold a secret (a revealed password)
};

// Delivers an answer to the page; the shell calls it on the main thread.
using AnswerSink = std::function<void(Answer)>;
// Runs a function on the main thread (at once when called there).
using MainThreadPoster = std::function<void(std::function<void()>)>;

class Responder {
 public:
  // `command` names the call in the text of a call left unanswered.
  Responder(std::string command, AnswerSink sink, MainThreadPoster post);

  // Each answers the call and returns true, unless it was answered already
  // (then nothing happens and they return false). Any thread.
  bool resolve(SecretString json) const;
  bool reject(SecretString json) const;
  bool reject_text(std::string_view text) const;
  bool answered() const;

  // When the last copy of a responder goes without an answer, the page's
  // call is rejected with the text "Command {name} ended without an answer".

 private:
  struct State;
  bool answer(Answer a) const;
  std::shared_ptr<State> s_;
};

struct CommandCall {
  std::string name;
  SecretString args_json;  // the JSON text of the page's argument object
  Responder responder;
};

// The dispatcher: true when it recognised the name (it then answers through
// the responder, at once or later from a task); false leaves the call to the
// shell, which rejects it with "Command {name} not found". Called on the main
// thread.
using CommandHandler = std::function<bool(CommandCall)>;

// Wraps the shell's delivery of answers to one call: the first answer goes
// through, later ones are dropped, and when the last copy goes without having
// passed one on (a handler that kept no responder, work dropped at a reload),
// the call is rejected with `kUnansweredText`. The page's call is thus
// answered exactly once whatever happens to it.
AnswerSink answer_once(AnswerSink deliver);

// A message as it arrives on the channel, already taken apart.
struct IncomingMessage {
  std::string page_uri;      // the address of the page shown in the window now
  bool well_formed = false;  // the message had a text token, command and args
  SecretString token;
  std::string command;
  SecretString args_json;
};

// A message of the page as the channel delivers it, read one member at a
// time: the shell reads WebKit's JavaScript values, a test plain ones.
class MessageParts {
 public:
  virtual ~MessageParts() = default;
  // The text member `name`, when it is a text of at most `max_bytes` bytes
  // (in UTF-8); a longer one is refused before it is copied.
  virtual bool text(std::string_view name, std::size_t max_bytes, SecretString& out) = 0;
  // The number member `name`, when it is a number.
  virtual std::optional<double> number(std::string_view name) = 0;
  // The length of the array member `name`, when it is an array.
  virtual std::optional<double> length(std::string_view name) = 0;
  // Hands the `count` elements of the array member `name` (whose length is
  // `count`) to `take` and answers what it answers, when every element is a
  // whole number (no hole, nothing else); false at the first that is not,
  // before anything is made of the array. The numbers lie in memory that is
  // wiped after.
  virtual bool numbers(std::string_view name, std::size_t count,
                       const std::function<bool(std::span<const double>)>& take) = 0;
};

// The most bytes of arguments a message may announce (its "size").
inline constexpr double kMaxArgsBytes = 1 << 30;

// Reads a message of the page shown at `page_uri` in an order that spends
// nothing on a message that is not the page's own: the page's origin, then
// the token (refused unless it is `expected_token`), the command, the count
// of bytes ("size"), the count of numbers ("args", which must be the count the
// size calls for), and only then the numbers, unpacked (packed_bytes.hpp)
// into wiping memory. Not well formed when any of it fails; nothing of a
// refused message is kept.
IncomingMessage read_message(std::string_view page_uri, MessageParts& parts, const SecretString& expected_token);

// Handles one message (as `read_message` gives it): refuses calls that do not come from the application's
// own page (wrong token: a sub-frame or a script other than the shell's; or a
// page of another origin), hands the rest to the command handler and rejects
// unrecognised names. Main thread.
void handle_message(IncomingMessage message, const SecretString& expected_token, const CommandHandler& handler,
                    AnswerSink sink, MainThreadPoster post);

// The shell's own refusal texts.
std::string not_found_text(std::string_view command);
// What the page's call is rejected with when the shell lets a call go without
// handing it an answer at all.
inline constexpr std::string_view kUnansweredText = "the command was not answered";
inline constexpr std::string_view kForeignCallText = "only the application's own page may call its commands";

// True when `uri` is a page of the application's origin.
bool is_app_uri(std::string_view uri);

}  // namespace zorvic::desktop
