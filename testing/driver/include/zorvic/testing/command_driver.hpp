// The headless command driver: the client state and the command dispatcher
// without a window, for tests and for checking the whole program from a
// script. It builds the client on a given data directory with a fake platform
// (a recorded clipboard, the opened URLs) and scripted file-dialog answers,
// and sends the page's commands through the same handle_message as the
// window's channel does.
//
// Line protocol (`zorvic-command-driver`, and `handle_line` here): one JSON
// request per line, one JSON answer line each, in order (an asynchronous
// command's answer is awaited before the next line is read):
//
//   {"cmd":"generate_password","args":{"length":20,"symbols":true}}
//       -> {"ok":"..."}                   the command's value
//       -> {"err":{"code":...}}           its command error
//       -> {"refused":"invalid args ..."} the shell's plain-text refusal
//   {"driver":"blur"}                     the window loses focus -> {"done":null}
//   {"driver":"dialog","answer":"/p"}     the next file dialog picks /p (null:
//                                         cancelled) -> {"done":null}
//   {"driver":"copy_elsewhere","text":"t"} another program takes the clipboard
//   {"driver":"platform"}                 -> {"platform":{"clipboard":...,
//                                         "opened":[...],"dialogs":[...]}}
//   anything else                         -> {"driver_error":"..."}
//
// A file dialog without a scripted answer is answered as cancelled.
//
// Concurrent mode (`zorvic-command-driver --concurrent`, and `serve` here), for
// a page that sends several commands at once: every request line carries an
// "id" (any JSON value), the next line is read without waiting, and each
// answer line comes back tagged with its request's id as soon as it is ready:
//
//   {"id":1,"cmd":"session_info"}        -> {"id":1,"ok":...}
//   {"id":"b","driver":"platform"}       -> {"id":"b","platform":{...}}
//   a line without an id                 -> {"driver_error":"..."}
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/desktop/app_handle.hpp"
#include "zorvic/desktop/dispatcher.hpp"
#include "zorvic/desktop/page_calls.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/result.hpp"
#include "zorvic/testing/fake_platform.hpp"

namespace zorvic::testing {

struct DriverConfig {
  std::filesystem::path data_dir;  // created when missing
  std::string default_server;
  std::string earlier_default_server;
  std::shared_ptr<const Clock> clock;  // none: the system clocks
  // How long a call may wait for its answer.
  std::chrono::milliseconds answer_timeout{std::chrono::seconds(120)};
};

// One answer as the page would receive it.
struct DriverAnswer {
  enum class Kind { ok, err, refused, none };
  Kind kind = Kind::none;  // none: no answer within the time-out
  std::string payload;     // JSON text (ok, err) or the refusal's text
  // The answer line of the protocol.
  std::string line() const;
  // The shell's answer as the driver passes it on: a command error when there
  // is no memory left to copy it.
  static DriverAnswer of(const desktop::Answer& answer);
};

// The answers the file dialogs get, in order, and the dialogs shown.
class ScriptedDialogs final : public desktop::DialogBackend {
 public:
  // none: the person cancels.
  void script(std::optional<std::filesystem::path> answer);
  void show(const desktop::FileDialogRequest& request, desktop::DialogCompletion done) override;
  std::vector<desktop::FileDialogRequest> shown() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<desktop::FileDialogRequest> shown_;
};

class CommandDriver {
 public:
  // Builds the client on `config.data_dir`; fails with the set-up's text.
  static Result<std::unique_ptr<CommandDriver>, std::string> start(DriverConfig config);
  ~CommandDriver();
  CommandDriver(const CommandDriver&) = delete;
  CommandDriver& operator=(const CommandDriver&) = delete;

  // One command, as the page calls it; waits for its answer. Call from the
  // thread that started the driver (it is the driver's main thread).
  DriverAnswer call(std::string_view name, std::string_view args_json = "{}");
  // One request line of the protocol; answers its line.
  std::string handle_line(std::string_view line);
  // The window loses focus.
  void focus_lost();
  // Concurrent mode: reads request lines from `in` on a thread of its own and
  // serves them on this thread, writing each answer line to `out` as it is
  // ready. Returns at the end of the input once every call has been answered
  // (or has waited the answer time-out).
  void serve(std::istream& in, std::ostream& out);

  FakePlatform& platform() noexcept { return *platform_; }
  ScriptedDialogs& dialogs() noexcept { return *dialogs_; }
  client::AppState& state();
  const desktop::AppHandle& app() const noexcept { return *app_; }

 private:
  CommandDriver() = default;
  void post(std::function<void()> fn);
  // Sends one command through handle_message; `done` runs on this thread.
  void send(std::string_view name, SecretString args_json, std::function<void(DriverAnswer)> done);
  // Runs posted work on this thread until `done()` or the time-out.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  std::string platform_line() const;
  // The answer line of a driver directive, or nothing when it is not one.
  std::optional<std::string> directive_line(const json::Value& request);

  std::thread::id main_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  DriverConfig config_;
  std::shared_ptr<FakePlatform> platform_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::optional<desktop::AppHandle> app_;
  std::shared_ptr<desktop::Dispatcher> dispatcher_;
};

}  // namespace zorvic::testing
