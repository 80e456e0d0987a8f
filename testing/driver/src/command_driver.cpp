/*
 * Plays the part of a window's main thread for the client: callbacks posted from other threads
 * wait in a queue, and run_until runs them one by one on the thread that called start. A command
 * goes through send into handle_message and the dispatcher, and its answer returns as a posted
 * callback that is turned into one JSON line. Blocking calls wait for a single answer, while serve
 * lets several be in flight and tells them apart by id. Nothing posted from another thread moves
 * forward unless the main thread is inside run_until.
 */
#include "zorvic/testing/command_driver.hpp"

#include <istream>
#include <ostream>

#include "zorvic/desktop/client_setup.hpp"
#include "zorvic/desktop/context.hpp"
#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::testing {
namespace {

// The application handle's clipboard and opener are the fake platform's, so
// that what the shell's services see and what the client sees is one record.
class PlatformClipboard final : public desktop::ClipboardService {
 public:
  explicit PlatformClipboard(std::shared_ptr<FakePlatform> p) : p_(std::move(p)) {}
  Result<void, std::string> write_concealed(std::string_view value) override {
    return p_->write_secret_to_clipboard(value);
  }
  Result<SecretString, std::string> read_text() override { return p_->read_clipboard_text(); }
  Result<void, std::string> clear() override { return p_->clear_clipboard(); }
  bool owns_written_value() const override { return p_->owns_clipboard(); }

 private:
  std::shared_ptr<FakePlatform> p_;
};

class PlatformOpener final : public desktop::OpenerService {
 public:
  explicit PlatformOpener(std::shared_ptr<FakePlatform> p) : p_(std::move(p)) {}
  Result<void, std::string> open(std::string_view url) override { return p_->open_url(url); }

 private:
  std::shared_ptr<FakePlatform> p_;
};

// Gives the text as a JSON string with its quotes and escapes, ready to be spliced into a
// hand-built answer line.
std::string json_text(std::string_view text) {
  std::string out;
  json::Writer<std::string> w(out);
  w.string(text);
  return out;
}

// The command error that stands in for an answer too large for the memory
// left to copy or write it out: the command is answered, never the driver
// ended.
constexpr std::string_view kOutOfMemoryLine =
    R"({"err":{"code":"error","message":"out of memory: the answer could not be passed on","quotes_server":false}})";
// The error object alone, cut from the line above: 7 characters go from the front ({"err":) and 1
// from the end (the outer brace), hence size minus 8. A change to that line's wrapper must change
// these numbers too.
constexpr std::string_view kOutOfMemoryError = kOutOfMemoryLine.substr(7, kOutOfMemoryLine.size() - 8);

DriverAnswer out_of_memory_answer() {
  DriverAnswer out;
  out.kind = DriverAnswer::Kind::err;
  out.payload = kOutOfMemoryError;
  return out;
}

}  // namespace

DriverAnswer DriverAnswer::of(const desktop::Answer& a) {
  DriverAnswer out;
  // A failed answer is told apart by its payload: JSON is the command's own error, plain text is
  // the shell's refusal.
  out.kind = a.ok ? Kind::ok : a.is_json ? Kind::err : Kind::refused;
  try {
    out.payload = std::string(a.payload.view());
  } catch (const std::bad_alloc&) { return out_of_memory_answer(); }
  return out;
}

std::string DriverAnswer::line() const {
  try {
    switch (kind) {
      case Kind::ok: return "{\"ok\":" + payload + "}";
      // The payloads of ok and err are already JSON and go in as they are; a refusal is plain text
      // and has to be quoted first.
      case Kind::err: return "{\"err\":" + payload + "}";
      case Kind::refused: return "{\"refused\":" + json_text(payload) + "}";
      case Kind::none: break;
    }
  } catch (const std::bad_alloc&) { return std::string(kOutOfMemoryLine); }
  return "{\"driver_error\":\"no answer in time\"}";
}

// ---- ScriptedDialogs ------------------------------------------------------------

void ScriptedDialogs::script(std::optional<std::filesystem::path> answer) {
  // A scripted cancel takes a place in the queue like a path does: after null and then /p, the
  // first dialog is cancelled and the second picks /p.
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

void ScriptedDialogs::show(const desktop::FileDialogRequest& request, desktop::DialogCompletion done) {
  std::optional<std::filesystem::path> answer;
  {
    std::lock_guard lock(mu_);
    shown_.push_back(request);
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // Called with the lock released, so that a completion that scripts or reads dialogs again does
  // not block on the same mutex. An empty queue leaves the answer unset, which counts as a cancel.
  done(desktop::DialogAnswer(std::move(answer)));
}

std::vector<desktop::FileDialogRequest> ScriptedDialogs::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

// ---- CommandDriver --------------------------------------------------------------

Result<std::unique_ptr<CommandDriver>, std::string> CommandDriver::start(DriverConfig config) {
  std::unique_ptr<CommandDriver> d(new CommandDriver());
  d->main_ = std::this_thread::get_id();
  d->config_ = config;
  if (auto made = desktop::create_data_dir(config.data_dir); !made) return Err(std::move(made).error());

  d->platform_ = std::make_shared<FakePlatform>();
  d->dialogs_ = std::make_shared<ScriptedDialogs>();
  // The poster keeps this bare pointer, so the driver must stay at one address and outlive
  // whatever posts through it. Handing it out in a unique_ptr keeps the address fixed.
  CommandDriver* self = d.get();
  desktop::MainThreadPoster poster = [self](std::function<void()> fn) { self->post(std::move(fn)); };
  auto dialogs = std::make_shared<desktop::DialogService>(d->dialogs_, poster);
  d->app_.emplace(std::make_shared<const desktop::ApplicationContext>(desktop::build_context({})),
                  std::make_shared<PlatformClipboard>(d->platform_), std::make_shared<PlatformOpener>(d->platform_),
                  dialogs, poster);

  desktop::ClientSetup setup;
  setup.data_dir = config.data_dir;
  setup.platform = d->platform_;
  setup.default_server = config.default_server;
  setup.earlier_default_server = config.earlier_default_server;
  setup.clock = config.clock;
  setup.worker_threads = 2;
  setup.blocking_threads = 4;
  // Needs the application handle made above, as the client is set up on it. On failure the
  // half-built driver is destroyed on return.
  auto dispatcher = desktop::set_up_client(*d->app_, std::move(setup));
  if (!dispatcher) return Err(std::move(dispatcher).error());
  d->dispatcher_ = std::move(*dispatcher);
  return d;
}

CommandDriver::~CommandDriver() {
  // Stops the runtime: every task still running ends here, on this thread.
  dispatcher_.reset();
  // Comes after the reset because tasks that end there may still post. Work left in the queue is
  // dropped without being run.
  std::lock_guard lock(mu_);
  queue_.clear();
}

void CommandDriver::post(std::function<void()> fn) {
  // On the main thread the work runs at once, inside the caller and ahead of anything already
  // queued. Queueing is only for other threads.
  if (std::this_thread::get_id() == main_) {
    fn();
    return;
  }
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

bool CommandDriver::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before each wait, so an answer that came during send returns without
  // waiting. It is not tested again until a posted function has run, so it must depend on
  // something such a function changes.
  while (!done()) {
    std::function<void()> next;
    {
      std::unique_lock lock(mu_);
      // The time-out ends the loop only when the queue is empty: work already queued still runs
      // after the deadline, even with a time-out of 0.
      if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, since the function may itself post or start another command.
    next();
  }
  return true;
}

client::AppState& CommandDriver::state() { return *app_->state().get<client::AppState>(); }

void CommandDriver::send(std::string_view name, SecretString args_json, std::function<void(DriverAnswer)> done) {
  desktop::IncomingMessage message;
  message.page_uri = std::string(desktop::kOriginSlash) + "index.html";
  message.well_formed = true;
  // The same token is passed to handle_message as the expected one, so the driver's messages match
  // it as the page's own would.
  message.token = app_->context().invoke_token;
  message.command = std::string(name);
  message.args_json = std::move(args_json);
  std::shared_ptr<desktop::Dispatcher> dispatcher = dispatcher_;
  desktop::handle_message(
      std::move(message), app_->context().invoke_token,
      [dispatcher](desktop::CommandCall c) { return dispatcher->dispatch(std::move(c)); },
      [done = std::move(done)](desktop::Answer a) { done(DriverAnswer::of(a)); }, app_->poster());
}

DriverAnswer CommandDriver::call(std::string_view name, std::string_view args_json) {
  // Shared with the callback, because an answer that comes after the time-out is still written
  // here when a later run_until reaches it.
  auto got = std::make_shared<std::optional<DriverAnswer>>();
  send(name, SecretString(args_json), [got](DriverAnswer a) { *got = std::move(a); });
  if (!run_until([&] { return got->has_value(); }, config_.answer_timeout)) return DriverAnswer{};
  return std::move(**got);
}

void CommandDriver::focus_lost() { desktop::on_focus_lost(*app_); }

std::string CommandDriver::platform_line() const {
  std::string out;
  json::Writer<std::string> w(out);
  w.begin_object();
  w.key("platform");
  w.begin_object();
  w.key("clipboard");
  if (auto text = platform_->clipboard()) {
    w.string(*text);
  } else {
    w.null();
  }
  w.key("opened");
  w.begin_array();
  for (const std::string& url : platform_->opened_urls()) w.string(url);
  w.end_array();
  w.key("dialogs");
  w.begin_array();
  for (const desktop::FileDialogRequest& r : dialogs_->shown()) {
    w.begin_object();
    w.key("kind");
    w.string(r.kind == desktop::FileDialogRequest::Kind::open ? "open" : "save");
    w.key("default_name");
    w.string(r.default_name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
  return out;
}

// A known directive with an argument of the wrong type, such as a number as the dialog's answer,
// also gives nothing and is reported as an unknown request.
std::optional<std::string> CommandDriver::directive_line(const json::Value& request) {
  const json::Value* directive = request.find("driver");
  if (!directive || !directive->as_string()) return std::nullopt;
  std::string_view what = directive->as_string()->view();
  if (what == "blur") {
    focus_lost();
    return "{\"done\":null}";
  }
  if (what == "dialog") {
    const json::Value* answer = request.find("answer");
    if (answer && answer->as_string()) {
      dialogs_->script(std::filesystem::path(std::string(answer->as_string()->view())));
      return "{\"done\":null}";
    }
    if (!answer || answer->is_null()) {
      dialogs_->script(std::nullopt);
      return "{\"done\":null}";
    }
  }
  if (what == "copy_elsewhere") {
    const json::Value* text = request.find("text");
    if (text && text->as_string()) {
      platform_->copy_elsewhere(text->as_string()->view());
      return "{\"done\":null}";
    }
  }
  if (what == "platform") return platform_line();
  return std::nullopt;
}

std::string CommandDriver::handle_line(std::string_view line) {
  auto request = json::parse(line);
  if (!request || !request->as_object())
    return "{\"driver_error\":" + json_text("a request is one JSON object on one line") + "}";
  const json::Value* cmd = request->find("cmd");
  // A string "cmd" wins over "driver" when a request has both. Missing args become an empty
  // object, while an explicit null is passed on as null.
  if (cmd && cmd->as_string()) {
    const json::Value* args = request->find("args");
    SecretString args_json = args ? json::to_secret_string(*args) : SecretString("{}");
    return call(cmd->as_string()->view(), args_json.view()).line();
  }
  if (auto done = directive_line(*request)) return std::move(*done);
  return "{\"driver_error\":" + json_text("unknown request") + "}";
}

void CommandDriver::serve(std::istream& in, std::ostream& out) {
  // Everything below except the reading runs on this thread: the answer
  // sinks (which handle_message posts here), the count of calls in flight and
  // every write to `out`. An answer may still come after this returns (the
  // wait for the last ones gave up, and the runtime's stop ends their tasks
  // here): what the sinks use is shared with them, and such an answer is
  // dropped.
  struct Sinks {
    std::ostream& out;
    std::size_t in_flight = 0;
    bool open = true;
    // `line` is one JSON object: the id goes in as its first member.
    void write(std::string_view id, std::string_view line) const {
      // The line's own opening brace is replaced: id 1 with {"ok":5} gives {"id":1,"ok":5}. The
      // size test leaves out the comma for an empty object, {}. Each line is flushed so that a
      // waiting reader gets it at once.
      if (open) out << "{\"id\":" << id << (line.size() > 2 ? "," : "") << line.substr(1) << std::endl;
    }
  };
  auto sinks = std::make_shared<Sinks>(Sinks{out});
  bool input_ended = false;
  auto write = [&sinks](std::string_view id, std::string_view line) { sinks->write(id, line); };
  auto serve_line = [&](const std::string& line) {
    auto request = json::parse(line);
    const json::Value* id = request && request->as_object() ? request->find("id") : nullptr;
    if (!id) {
      out << "{\"driver_error\":" << json_text("a request is one JSON object with an \"id\" on one line") << "}"
          << std::endl;
      return;
    }
    std::string id_json = std::string(json::to_secret_string(*id).view());
    const json::Value* cmd = request->find("cmd");
    if (cmd && cmd->as_string()) {
      const json::Value* args = request->find("args");
      // Counted before send, since an answer made on this thread runs its callback inside send.
      ++sinks->in_flight;
      send(cmd->as_string()->view(), args ? json::to_secret_string(*args) : SecretString("{}"),
           [sinks, id_json](DriverAnswer a) {
             sinks->write(id_json, a.line());
             --sinks->in_flight;
           });
      return;
    }
    // Directives are answered on the spot, so their lines can overtake those of commands sent
    // earlier.
    if (auto done = directive_line(*request)) {
      write(id_json, *done);
      return;
    }
    write(id_json, "{\"driver_error\":" + json_text("unknown request") + "}");
  };

  std::thread reader([this, &in, &serve_line, &input_ended] {
    std::string line;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // The line is copied because the next getline overwrites it. serve_line is held by
      // reference, which works while serve is still draining the queue.
      post([&serve_line, line] { serve_line(line); });
    }
    // Posted last, so the first-in, first-out queue serves every line read before the flag is set.
    // The flag needs no lock, as it is written and read on the main thread alone.
    post([&input_ended] { input_ended = true; });
  });
  // Waits for input, not for an answer, so the answer time-out does not apply; 24 * 365 hours is a
  // year.
  run_until([&] { return input_ended; }, std::chrono::hours(24 * 365));
  reader.join();
  // One time-out covers all the answers still owed together, counted from here and not from when
  // each was sent.
  run_until([&] { return sinks->in_flight == 0; }, config_.answer_timeout);
  // The sinks can outlive this call but hold `out` only by reference, so a late answer must not
  // touch the caller's stream.
  sinks->open = false;
}

}  // namespace zorvic::testing
