// The dispatcher itself: the name table, what is wired, asynchronous commands
// as tasks, given values, and the client set-up behind the window (dialogs
// and focus).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_support.hpp"
#include "zorvic/desktop/client_setup.hpp"
#include "zorvic/desktop/context.hpp"
#include "zorvic/desktop/desktop_platform.hpp"
#include "zorvic/desktop/dispatcher.hpp"
#include "zorvic/testing/fake_platform.hpp"

namespace zorvic::desktop {
namespace {

// A set's insert reports false for a name already in it, so a repeated entry fails here with that
// name in the message. The two totals pin the table's size: 69 names, 21 of them synchronous,
// which leaves 48 that are not. Adding, removing or retiming a command means changing these
// numbers too.
TEST(CommandTable, SixtyNineNamesOnceEach) {
  std::set<std::string_view> names;
  std::size_t synchronous = 0;
  for (const CommandName& c : kCommandNames) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.timing == Timing::synchronous) ++synchronous;
  }
  EXPECT_EQ(names.size(), 69u);
  EXPECT_EQ(synchronous, 21u);
  EXPECT_EQ(find_command_name("lock")->timing, Timing::synchronous);
  EXPECT_EQ(find_command_name("unlock")->timing, Timing::asynchronous);
  // Lookup is exact: a capital letter or a leading space makes a different name, and a miss gives
  // null rather than the nearest entry.
  EXPECT_EQ(find_command_name("Lock"), nullptr);
  EXPECT_EQ(find_command_name(" lock"), nullptr);
}

// Comparing whole sets catches both a handler that was dropped and one that was added unannounced.
// The list below has 69 entries, as many as the table, so as it stands each name in the table has
// to be wired.
TEST(CommandTable, OnlyCommandsWhoseOperationsExistAreWired) {
  const std::set<std::string_view> expected = {
      "lock", "web_link", "app_resumed", "app_backgrounded", "lock_settings", "set_lock_settings", "clear_copied_value",
      "import_progress", "open_web_link", "telemetry_choice", "set_telemetry", "record_crash", "export_file_name",
      "session_info", "startup_warnings", "ui_constants", "stranded_address", "app_version", "generate_password",
      "check_invitees", "cancel_import", "pick_import_file", "prepare_picked_import", "run_import", "export_vault",
      "save_export_file",
      // Signing in and the account.
      "register", "login", "logout", "unlock", "sign_out_other_devices", "server_capabilities", "capabilities",
      "google_sign_in", "google_unlock", "google_create_account", "google_link", "google_unlink", "change_password",
      "change_server_address", "refresh_account",
      // The vault's secrets and projects.
      "list_secrets", "reveal_password", "copy_password", "reveal_field", "copy_field", "create_secret",
      "update_secret", "delete_secret", "move_secret", "list_projects", "create_project", "rename_project",
      "delete_project", "record_screen", "get_access", "set_member_project",
      // Sharing.
      "lookup_invitee", "invite", "list_invites", "accept_invite", "decline_invite", "cancel_invite", "revoke_access",
      // Project pictures.
      "create_project_with_icon", "project_icons", "pick_project_icon", "pick_new_project_icon", "clear_project_icon"};
  CommandHandlers wired = wired_commands();
  std::set<std::string_view> actual;
  // Walks the table and asks about each name, so the result can hold only table names; a handler
  // under another name cannot turn up here, because add refuses it.
  for (const CommandName& c : kCommandNames)
    if (wired.wired(c.name)) actual.insert(c.name);
  EXPECT_EQ(actual, expected);
}

TEST(CommandHandlers, RefuseNamesOutsideTheTableAndTheWrongTiming) {
  CommandHandlers h;
  // The unary plus below turns this captureless lambda into a plain function pointer. Its shape,
  // taking the context by reference and returning a Reply directly, is what marks it as a
  // synchronous handler.
  auto sync = [](CommandContext&) { return Reply::null(); };
  EXPECT_THROW(h.add("no_such_command", +sync), std::logic_error);
  EXPECT_THROW(h.add("unlock", +sync), std::logic_error);  // an asynchronous command
  // The first registration of a fitting name succeeds and the second throws: a name has one
  // handler, and a later add never replaces it silently.
  h.add("lock", +sync);
  EXPECT_THROW(h.add("lock", +sync), std::logic_error);
}

// The quotes inside the message must come out escaped, and the 300 seconds appear as
// retry_after_secs because this error carries a retry time.
TEST(Reply, TheRejectionFormOfACommandError) {
  client::CommandError throttled{client::ErrorCode::throttled, "slow \"down\"", 300, true};
  EXPECT_EQ(Reply::error(throttled).payload().view(),
            R"({"code":"throttled","message":"slow \"down\"","quotes_server":true,"retry_after_secs":300})");
  // With no retry time the field is left out altogether, not written as null or 0. The code's wire
  // name has a hyphen, "signed-out", unlike the enumerator.
  EXPECT_EQ(Reply::error(client::CommandError::with_code(client::ErrorCode::signed_out, "gone")).payload().view(),
            R"({"code":"signed-out","message":"gone","quotes_server":false})");
}

// ---- Asynchronous commands, with commands of the tests' own -------------------

// Collects the answers delivered to the page, from any thread.
struct Answers {
  // Guards `got` while answers arrive. The tests read `got` without it, but only after wait_for
  // has seen the expected count and while no further answer is due.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Answer>> got;  // (command, answer)

  AnswerSink sink(std::string command) {
    // Captures `this`, so the Answers object must outlive each sink it made; the command name is
    // copied and needs no such care.
    return [this, command](Answer a) {
      std::lock_guard lock(mu);
      got.emplace_back(command, std::move(a));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    // The predicate is checked before sleeping, so answers that came earlier are not missed. If
    // fewer than n arrive within 20 seconds the result is false, and a lost answer fails the test
    // instead of hanging it.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};

// A test command under an asynchronous name: waits "delayMs", answers "text".
asio::awaitable<Reply> echo_later(CommandContext c) {
  std::string text;
  std::uint64_t delay_ms = 0;
  // The first read that fails ends the task before it sleeps, and refused() supplies the message
  // for that argument. With "delayMs" at -1 the text reads well, the unsigned read fails, and the
  // answer names `delayMs`.
  if (!c.args().read("text", text) || !c.args().read("delayMs", delay_ms)) co_return c.refused();
  co_await sleep_for(std::chrono::milliseconds(delay_ms));
  co_return Reply::of(text);
}

asio::awaitable<Reply> throws(CommandContext) {
  // Suspends first, so the exception leaves a coroutine that has been resumed on the runtime and
  // not one still in its first step.
  co_await sleep_for(std::chrono::milliseconds(1));
  throw std::runtime_error("a broken invariant");
}

// Answers with the context's own error when no application state has been handed over, the
// asynchronous counterpart of the "lock" handler in Harness.
asio::awaitable<Reply> needs_state(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  co_return Reply::null();
}

// Keeps each dialog open until the test closes it; shown from any thread.
struct HeldDialogs final : DialogBackend {
  // Guards both vectors, which grow together: requests[i] and open[i] belong to the same dialog.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FileDialogRequest> requests;
  std::vector<DialogCompletion> open;
  void show(const FileDialogRequest& request, DialogCompletion done) override {
    std::lock_guard lock(mu);
    requests.push_back(request);
    open.push_back(std::move(done));
    cv.notify_all();
  }
  // The completion of the n-th dialog, once it is shown.
  DialogCompletion wait_for(std::size_t n) {
    // Here n is an index counted from 0, so the wait is for more than n dialogs, whereas
    // Answers::wait_for takes a count. A timeout gives an empty completion, which the caller has
    // to test before calling it.
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return open.size() > n; })) return nullptr;
    return open[n];
  }
};

// A test command under an asynchronous name: asks for a file, answers its path.
asio::awaitable<Reply> pick_a_file(CommandContext c) {
  FileDialogRequest request;
  request.title = "Choose a picture";
  DialogAnswer answer = co_await await_dialog(c.app(), std::move(request));
  // Two levels are unwrapped. No value in `answer` means the dialog itself failed, reported as a
  // storage error; a value holding an empty optional means the person cancelled, answered as null;
  // otherwise the inner path is the answer.
  if (!answer) co_return Reply::error(client::CommandError::with_code(client::ErrorCode::storage, answer.error()));
  if (!*answer) co_return Reply::null();
  co_return Reply::of((*answer)->string());
}

// A main thread of the tests' own: what is posted to it runs there, in order.
struct MainThread {
  asio::io_context context;
  // Keeps run() from returning while nothing is queued; without it the thread could end before the
  // first post.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  // Declared last because the thread starts at once and uses the context, which must already be
  // built.
  std::thread thread{[this] { context.run(); }};
  ~MainThread() {
    // Dropping the guard lets run() return once the queued work is done, so join waits for that
    // work. Joining without the reset would never finish.
    work.reset();
    thread.join();
  }
  MainThreadPoster poster() {
    return [this](std::function<void()> fn) { asio::post(context, std::move(fn)); };
  }
};

// An application handle without a window: file dialogs only, shown by
// `dialogs`, with posted work run by `post`.
AppHandle headless_app(std::shared_ptr<DialogBackend> dialogs, MainThreadPoster post) {
  // The dialog service and the handle get copies of the same poster, so the work both of them post
  // runs in one place.
  return AppHandle(std::make_shared<const ApplicationContext>(build_context({})), nullptr, nullptr,
                   std::make_shared<DialogService>(std::move(dialogs), post), post);
}

// Runs posted work at once (the test is the main thread).
void run_now(std::function<void()> fn) { fn(); }

struct Harness {
  // Members are destroyed in reverse order, so the main thread goes last, after everything that
  // may still post to it.
  MainThread main;
  Answers answers;  // outlives the runtime, whose tasks may still answer
  // Queues the function on the main thread and returns without waiting; unlike run_now, it does
  // not run it in place.
  MainThreadPoster immediate = main.poster();
  std::shared_ptr<HeldDialogs> dialogs = std::make_shared<HeldDialogs>();
  AppHandle app = headless_app(dialogs, immediate);
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 2);
  std::unique_ptr<Dispatcher> dispatcher;

  Harness() {
    EXPECT_TRUE(runtime->start());
    CommandHandlers h;
    h.add("list_secrets", echo_later);
    h.add("list_projects", throws);
    h.add("list_invites", needs_state);
    h.add("pick_new_project_icon", pick_a_file);
    h.add("lock", [](CommandContext& c) {
      auto state = c.app_state();
      if (!state) return std::move(state).error();
      return Reply::null();
    });
    dispatcher = std::make_unique<Dispatcher>(app, runtime, DispatchConfig{"https://vault.example"}, std::move(h));
  }

  ~Harness() {
    // Every task ends, and every answer it posted is delivered, while the
    // answers are still there.
    dispatcher.reset();
    runtime->stop();
    // Posted after the runtime has stopped, so it queues behind the answers the tasks left. Once
    // it runs, those have been delivered, and `answers` can be destroyed.
    std::promise<void> drained;
    immediate([&] { drained.set_value(); });
    drained.get_future().wait();
  }

  // Dispatches on the main thread, as the shell does.
  bool send(const std::string& name, std::string_view args) {
    // The lambda refers to this function's locals, which is sound because get() blocks until the
    // dispatch has happened. For the same reason a call from the main thread would wait for itself
    // forever. The result says only whether the dispatcher took the command; the answer arrives
    // later through the sink.
    std::promise<bool> handled;
    immediate([&] {
      handled.set_value(
          dispatcher->dispatch(CommandCall{name, SecretString(args), Responder(name, answers.sink(name), immediate)}));
    });
    return handled.get_future().get();
  }
};

// The call sent second answers first: "fast" sleeps 0 ms and "slow" 300 ms, so an order of arrival
// equal to the order of sending would mean the tasks ran one after another. Payloads are JSON,
// hence the quotes around the text.
TEST(AsyncCommands, AreAnsweredByTheirTasksInTheOrderTheyFinish) {
  Harness h;
  EXPECT_TRUE(h.send("list_secrets", R"({"text":"slow","delayMs":300})"));
  EXPECT_TRUE(h.send("list_secrets", R"({"text":"fast","delayMs":0})"));
  ASSERT_TRUE(h.answers.wait_for(2));
  EXPECT_EQ(h.answers.got[0].second.payload.view(), "\"fast\"");
  EXPECT_EQ(h.answers.got[1].second.payload.view(), "\"slow\"");
  EXPECT_TRUE(h.answers.got[1].second.ok);
}

TEST(AsyncCommands, ArgumentRefusalsComeFromTheTask) {
  Harness h;
  // Bad arguments do not stop the dispatch: send still gives true, and the refusal comes as the
  // task's answer. It is plain text, so is_json is false, unlike the JSON object of a command
  // error.
  EXPECT_TRUE(h.send("list_secrets", R"({"text":"x","delayMs":-1})"));
  ASSERT_TRUE(h.answers.wait_for(1));
  const Answer& a = h.answers.got[0].second;
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.is_json);
  EXPECT_EQ(a.payload.view(),
            "invalid args `delayMs` for command `list_secrets`: invalid value: integer `-1`, expected u64");
}

TEST(AsyncCommands, ATaskThatFailsStillAnswers) {
  Harness h;
  EXPECT_TRUE(h.send("list_projects", "{}"));
  ASSERT_TRUE(h.answers.wait_for(1));
  EXPECT_FALSE(h.answers.got[0].second.ok);
  // The exception's own text, "a broken invariant", does not reach the page; the answer names only
  // the command.
  EXPECT_EQ(h.answers.got[0].second.payload.view(), "Command list_projects ended without an answer");
}

TEST(AsyncCommands, ATaskWaitsForAFileDialogWithoutHoldingAThread) {
  Harness h;
  EXPECT_TRUE(h.send("pick_new_project_icon", "{}"));
  EXPECT_TRUE(h.send("pick_new_project_icon", "{}"));
  // The tasks run on the runtime's threads, so neither dialog need be showing when send returns.
  // Which task got which dialog does not matter, as both run the same command.
  DialogCompletion first = h.dialogs->wait_for(0);
  DialogCompletion second = h.dialogs->wait_for(1);
  ASSERT_TRUE(first && second);
  // Both wait at once on a runtime of two workers, and another task still runs.
  EXPECT_TRUE(h.send("list_secrets", R"({"text":"meanwhile","delayMs":0})"));
  ASSERT_TRUE(h.answers.wait_for(1));
  EXPECT_EQ(h.answers.got[0].second.payload.view(), "\"meanwhile\"");

  // Closes the later dialog first, which shows that each completion resumes its own waiting task
  // whatever the order of opening.
  h.immediate([&] { second(DialogAnswer(std::optional<std::filesystem::path>("/home/me/logo.png"))); });
  ASSERT_TRUE(h.answers.wait_for(2));
  EXPECT_EQ(h.answers.got[1].second.payload.view(), "\"/home/me/logo.png\"");
  h.immediate([&] { first(DialogAnswer(std::optional<std::filesystem::path>())); });
  ASSERT_TRUE(h.answers.wait_for(3));
  EXPECT_EQ(h.answers.got[2].second.payload.view(), "null");
  EXPECT_EQ(h.dialogs->requests[0].title, "Choose a picture");
  // The count is read on the main thread, queued behind both completions, so it sees their effect;
  // the promise carries the number back to the test.
  std::promise<int> open;
  h.immediate([&] { open.set_value(h.app.dialogs().open_count()); });
  EXPECT_EQ(open.get_future().get(), 0);
}

TEST(Dispatch, GivenValuesMissingAndNamesNotWired) {
  Harness h;  // nothing handed to the state manager
  EXPECT_TRUE(h.send("lock", "{}"));
  EXPECT_TRUE(h.send("list_invites", "{}"));
  ASSERT_TRUE(h.answers.wait_for(2));
  // One answer comes from a synchronous handler and the other from a task, so their order is not
  // assumed; the recorded name picks the expected text for each.
  for (const auto& [name, a] : h.answers.got) {
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.is_json);
    EXPECT_EQ(a.payload.view(), missing_value_text(name, "the application state"));
  }
  // Unwired names, and names off the table, are left to the shell.
  EXPECT_FALSE(h.send("unlock", "{}"));
  EXPECT_FALSE(h.send("LOCK", "{}"));
}

// ---- The client behind the window: dialogs and focus ---------------------------

TEST(ClientSetup, AnOpenFileDialogExcusesTheBlurLock) {
  test::TempDir dir;
  auto held = std::make_shared<HeldDialogs>();
  auto platform = std::make_shared<testing::FakePlatform>();
  // With run_now posted work happens inside the call that posts it, so the checks below can follow
  // each step without waiting.
  AppHandle app = headless_app(held, run_now);
  auto made = set_up_client(app, {.data_dir = dir.path(),
                                  .platform = platform,
                                  .default_server = test::kDefaultServer,
                                  .earlier_default_server = test::kEarlierServer});
  ASSERT_TRUE(made) << made.error();
  auto state = app.state().get<client::AppState>();
  ASSERT_NE(state, nullptr);
  ASSERT_NE(app.state().get<PickedImport>(), nullptr);
  test::sign_in_unlocked(*state);

  on_focus_lost(app);  // lock on blur is off by default
  EXPECT_TRUE(test::vault_unlocked(*state));

  // The guard lives only for this statement, so the settings are free again before on_focus_lost
  // runs.
  state->settings.lock()->lock_on_blur = true;
  // The completion ignores its answer; what matters is that opening the dialog raises the client's
  // dialogs_open from 0 to 1, the link set_up_client has to make.
  app.dialogs().show(FileDialogRequest{}, [](DialogAnswer) {});
  ASSERT_EQ(held->open.size(), 1u);
  EXPECT_EQ(state->dialogs_open.load(), 1u);
  on_focus_lost(app);  // the dialog took the focus
  EXPECT_TRUE(test::vault_unlocked(*state));

  // A cancel also counts as closing and brings the number back to 0. The next focus loss then
  // locks the vault under the same setting that spared it a moment ago.
  held->open[0](DialogAnswer(std::nullopt));
  EXPECT_EQ(state->dialogs_open.load(), 0u);
  on_focus_lost(app);
  EXPECT_FALSE(test::vault_unlocked(*state));
}

// The client state holds the platform, and the application's state manager
// and dialogs hold the state: nothing may lead back, or neither is ever freed.
TEST(ClientSetup, TheStateGoesWithTheLastApplicationHandle) {
  test::TempDir dir;
  // A weak pointer watches the state without keeping it alive; the inner scope ends the handle and
  // the set-up result before the last check.
  std::weak_ptr<client::AppState> state;
  {
    AppHandle app = headless_app(std::make_shared<HeldDialogs>(), run_now);
    // The platform here is built from the application handle itself, which makes it the likely way
    // back: state to platform to application to state. A strong reference at that point would
    // close the circle.
    auto made = set_up_client(app, {.data_dir = dir.path(),
                                    .platform = std::make_shared<DesktopPlatform>(app),
                                    .default_server = test::kDefaultServer,
                                    .earlier_default_server = test::kEarlierServer});
    ASSERT_TRUE(made) << made.error();
    state = app.state().get<client::AppState>();
    // An empty weak pointer counts as expired too, so without this check the last one could pass
    // with no state ever made.
    ASSERT_FALSE(state.expired());
  }
  EXPECT_TRUE(state.expired());
}

TEST(ClientSetup, AFocusLossBeforeSetUpDoesNothing) {
  // A null dialog backend is enough here, as no dialog is shown.
  AppHandle app = headless_app(nullptr, run_now);
  on_focus_lost(app);
  EXPECT_EQ(app.state().get<client::AppState>(), nullptr);
}

TEST(ClientSetup, AStateThatCannotStartIsTheSetUpsError) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "settings.json");  // a folder where a file should be
  AppHandle app = headless_app(nullptr, run_now);
  auto made = set_up_client(app, {.data_dir = dir.path(),
                                  .platform = std::make_shared<testing::FakePlatform>(),
                                  .default_server = test::kDefaultServer});
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().empty());
  // A failed set-up hands over neither value, so later commands find nothing rather than a
  // half-built client.
  EXPECT_EQ(app.state().get<client::AppState>(), nullptr);
  EXPECT_EQ(app.state().get<PickedImport>(), nullptr);
}

// ---- The driver's line protocol --------------------------------------------------

TEST(CommandDriver, LineProtocol) {
  // One driver serves all the lines, so earlier requests affect later ones. The key of each answer
  // tells how it ended: "ok" or "err" from the command, "refused" for an unknown name,
  // "driver_error" for a line that is no valid request, "done" for the driver's own actions.
  test::DriverFixture d;
  // The expected line is three adjacent string literals joined by the compiler, with the version
  // macro between two raw strings. The request also shows that "args" may be left out.
  EXPECT_EQ(d->handle_line(R"({"cmd":"app_version"})"), R"({"ok":")" ZORVIC_VERSION R"("})");
  EXPECT_EQ(d->handle_line(R"({"cmd":"web_link","args":{"url":"https://a.example"}})"),
            R"({"ok":{"shown":"a.example","address":"https://a.example/"}})");
  EXPECT_EQ(d->handle_line(R"({"cmd":"nope","args":{}})"), R"({"refused":"Command nope not found"})");
  EXPECT_EQ(d->handle_line(R"({"cmd":"lock"})"),
            R"({"err":{"code":"error","message":"not logged in","quotes_server":false}})");
  EXPECT_EQ(d->handle_line("not json"), R"({"driver_error":"a request is one JSON object on one line"})");
  EXPECT_EQ(d->handle_line(R"({"driver":"fly"})"), R"({"driver_error":"unknown request"})");

  // Focus loss through the driver, with lock on blur.
  test::sign_in_unlocked(d->state());
  // Only lock_on_blur is sent, yet the answer holds the full settings, with an idle timeout of 900
  // seconds for the field left out.
  EXPECT_EQ(d->handle_line(R"({"cmd":"set_lock_settings","args":{"settings":{"lock_on_blur":true}}})"),
            R"({"ok":{"idle_timeout_secs":900,"lock_on_blur":true}})");
  EXPECT_EQ(d->handle_line(R"({"driver":"blur"})"), R"({"done":null})");
  EXPECT_FALSE(test::vault_unlocked(d->state()));

  // Runs after the blur has locked the vault: opening a link does not need it unlocked.
  EXPECT_EQ(d->handle_line(R"({"cmd":"open_web_link","args":{"url":"https://a.example/x"}})"), R"({"ok":null})");
  EXPECT_EQ(d->handle_line(R"({"driver":"copy_elsewhere","text":"mine"})"), R"({"done":null})");
  // The platform report gathers the effects of the two lines before it. No file dialog was shown
  // in this test, so that list is empty.
  EXPECT_EQ(d->handle_line(R"({"driver":"platform"})"),
            R"({"platform":{"clipboard":"mine","opened":["https://a.example/x"],"dialogs":[]}})");
}

}  // namespace
}  // namespace zorvic::desktop
