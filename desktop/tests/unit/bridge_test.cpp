/*
 * Follows a page's call from end to end: handle_message checks the sender and passes the call to a
 * handler, whose Responder sends the answer through a poster to a sink. In most tests posted work
 * waits in FakeMain's queue until drain runs it on the test's thread. The cases cover refused
 * senders, unknown commands, repeated answers, answers from other threads, and calls or deliveries
 * that are dropped. In each of them the page has to hear exactly one answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "zorvic/desktop/bridge.hpp"

using namespace zorvic;
using namespace zorvic::desktop;

namespace {

// A stand-in for the main thread: work posted to it waits until `drain`.
struct FakeMain {
  // Guards the queue alone, because workers post from their own threads. The answers need no lock
  // as long as the sink is run from drain.
  std::mutex mu;
  std::deque<std::function<void()>> queue;
  std::vector<Answer> answers;

  MainThreadPoster poster() {
    // The function holds a bare pointer to this object, so the FakeMain must outlive each
    // Responder that was given the poster.
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu);
      queue.push_back(std::move(fn));
    };
  }
  AnswerSink sink() {
    return [this](Answer a) { answers.push_back(std::move(a)); };
  }
  // Runs the work in posting order until the queue is empty, including work that is posted while
  // it runs.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      // Runs after the lock is released: a task that posts again would otherwise wait forever on a
      // mutex its own thread holds.
      fn();
    }
  }
};

const SecretString kToken("0123456789abcdef");

// Builds a call that passes the sender checks, so that a test can spoil one field and know which
// check refused it.
IncomingMessage message(std::string command, std::string args = "{}") {
  IncomingMessage m;
  m.page_uri = "zorvic-app://localhost/index.html";
  m.well_formed = true;
  m.token = kToken;
  m.command = std::move(command);
  m.args_json = SecretString(args);
  return m;
}

}  // namespace

TEST(Bridge, HandsTheCallToTheHandlerAndDeliversItsAnswer) {
  FakeMain main;
  std::string seen_name, seen_args;
  CommandHandler handler = [&](CommandCall call) {
    seen_name = call.name;
    seen_args = std::string(call.args_json.view());
    call.responder.resolve(SecretString(R"({"b":1,"a":2})"));
    return true;
  };
  handle_message(message("echo", R"({"x":"y"})"), kToken, handler, main.sink(), main.poster());
  main.drain();
  EXPECT_EQ(seen_name, "echo");
  EXPECT_EQ(seen_args, R"({"x":"y"})");
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_TRUE(main.answers[0].ok);
  EXPECT_TRUE(main.answers[0].is_json);
  // The text must arrive as the handler wrote it, with "b" before "a"; parsing and writing it
  // again could reorder the keys.
  EXPECT_EQ(main.answers[0].payload.view(), R"({"b":1,"a":2})");
}

// Two cases guard against comparing by prefix: the longer token begins with the 16 right
// characters, and "localhost.example" begins with the right host.
TEST(Bridge, RefusesCallsFromAnywhereButTheAppsOwnTopFrame) {
  struct Case {
    const char* what;
    std::string page_uri;
    SecretString token;
    bool well_formed;
  } cases[] = {
      {"a sub-frame or a script without the token", "zorvic-app://localhost/index.html", SecretString("guessed"), true},
      {"an empty token", "zorvic-app://localhost/index.html", SecretString(""), true},
      {"a longer token", "zorvic-app://localhost/index.html", SecretString("0123456789abcdef0"), true},
      {"a web page", "https://example.com/", kToken, true},
      {"another host under the scheme", "zorvic-app://elsewhere/index.html", kToken, true},
      {"a host that only starts alike", "zorvic-app://localhost.example/", kToken, true},
      {"a local file", "file:///tmp/index.html", kToken, true},
      {"a message without its parts", "zorvic-app://localhost/index.html", kToken, false},
  };
  for (auto& c : cases) {
    FakeMain main;
    bool called = false;
    IncomingMessage m = message("echo");
    m.page_uri = c.page_uri;
    m.token = c.token;
    m.well_formed = c.well_formed;
    // The handler would accept the call by returning true, so a refusal here can't be mistaken for
    // an unknown command.
    handle_message(
        std::move(m), kToken, [&](CommandCall) { return called = true; }, main.sink(), main.poster());
    main.drain();
    EXPECT_FALSE(called) << c.what;
    ASSERT_EQ(main.answers.size(), 1u) << c.what;
    EXPECT_FALSE(main.answers[0].ok) << c.what;
    EXPECT_FALSE(main.answers[0].is_json) << c.what;
    // The refusals share one plain text, whichever check failed.
    EXPECT_EQ(main.answers[0].payload.view(), kForeignCallText) << c.what;
  }
}

// A handler returns false for a name it doesn't know, and handle_message then answers in its
// place. Names are compared exactly, so a different case or a trailing space misses "lock".
TEST(Bridge, AnUnrecognisedNameGetsTheShellsPlainText) {
  for (const char* name : {"LOCK", "lock ", "nope"}) {
    FakeMain main;
    handle_message(
        message(name), kToken, [](CommandCall c) { return c.name == "lock"; }, main.sink(), main.poster());
    main.drain();
    ASSERT_EQ(main.answers.size(), 1u);
    EXPECT_FALSE(main.answers[0].ok);
    EXPECT_FALSE(main.answers[0].is_json);
    EXPECT_EQ(main.answers[0].payload.view(), "Command " + std::string(name) + " not found");
  }
  // An empty std::function throws when called, so handle_message has to treat it as a handler that
  // knows no command.
  FakeMain main;
  handle_message(message("anything"), kToken, CommandHandler(), main.sink(), main.poster());
  main.drain();
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_EQ(main.answers[0].payload.view(), "Command anything not found");
}

TEST(Responder, AnswersOnceWhateverComesLater) {
  FakeMain main;
  Responder r("cmd", main.sink(), main.poster());
  EXPECT_TRUE(r.reject(SecretString(R"({"code":"vault_locked"})")));
  EXPECT_FALSE(r.resolve(SecretString("1")));
  EXPECT_FALSE(r.reject_text("late"));
  // True before drain has run: a call counts as answered when the answer is given, not when it is
  // delivered. The later attempts return false for the same reason.
  EXPECT_TRUE(r.answered());
  main.drain();
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_FALSE(main.answers[0].ok);
  EXPECT_TRUE(main.answers[0].is_json);
  EXPECT_EQ(main.answers[0].payload.view(), R"({"code":"vault_locked"})");
}

TEST(Responder, AnAnswerFromAWorkerReachesThePageOnlyOnTheMainThread) {
  FakeMain main;
  Responder r("later", main.sink(), main.poster());
  std::thread worker([r] { r.resolve(SecretString("\"done\"")); });
  // After the join the worker has surely posted its answer, so an empty list shows that delivery
  // waits for drain and not just that the worker was slow.
  worker.join();
  EXPECT_TRUE(main.answers.empty());  // nothing touched the page off the main thread
  main.drain();
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_EQ(main.answers[0].payload.view(), "\"done\"");
}

TEST(Responder, ACallLeftUnansweredIsRejectedWhenItsLastCopyGoes) {
  FakeMain main;
  {
    Responder r("drop", main.sink(), main.poster());
    // The thread's copy is gone once the join returns, which leaves r as the last one. Its end at
    // the closing brace is what brings the rejection.
    std::thread([copy = r] {}).join();
  }
  main.drain();
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_FALSE(main.answers[0].ok);
  EXPECT_EQ(main.answers[0].payload.view(), "Command drop ended without an answer");

  FakeMain answered;
  { Responder("ok", answered.sink(), answered.poster()).resolve(SecretString("null")); }
  answered.drain();
  EXPECT_EQ(answered.answers.size(), 1u);  // no second, "unanswered" rejection
}

TEST(Bridge, EveryCallIsAnsweredExactlyOnceWhateverHappensToIt) {
  // What a handler may do with a call; in every case the page hears exactly
  // one answer, and it is the handler's own when it gave one.
  struct Case {
    const char* what;
    std::function<bool(CommandCall)> handler;
    std::optional<std::string> expected;  // none: the shell's unanswered text
  } cases[] = {
      {"answers at once", [](CommandCall c) { return c.responder.resolve(SecretString("1")); }, "1"},
      {"answers twice",
       [](CommandCall c) { return c.responder.resolve(SecretString("1")) && !c.responder.reject_text("2"); }, "1"},
      {"keeps the call and lets it go unanswered", [](CommandCall) { return true; },
       "Command cmd ended without an answer"},
      {"answers from a worker after a while",
       [](CommandCall c) {
         // The worker takes its own copy of the responder, which keeps the call open after the
         // handler has returned. Without it the last copy would go with the call, and the page
         // would get the unanswered text.
         std::thread([r = c.responder] { r.resolve(SecretString("\"late\"")); }).detach();
         return true;
       },
       "\"late\""},
  };
  for (auto& c : cases) {
    FakeMain main;
    std::atomic<int> heard{0};
    std::mutex mu;
    std::vector<std::string> payloads;
    AnswerSink page = answer_once([&](Answer a) {
      std::lock_guard lock(mu);
      ++heard;
      payloads.emplace_back(a.payload.view());
    });
    handle_message(message("cmd"), kToken, c.handler, page, main.poster());
    page = nullptr;  // the shell keeps no copy of its own
    // Gives the detached worker about a second, 200 rounds of 5 ms, and stops as soon as an answer
    // is heard.
    for (int i = 0; i < 200 && heard.load() == 0; ++i) {
      main.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Runs whatever is still queued, so that a second answer waiting there would be counted.
    main.drain();
    ASSERT_EQ(heard.load(), 1) << c.what;
    EXPECT_EQ(payloads[0], c.expected.value_or(std::string(kUnansweredText))) << c.what;
  }
}

TEST(Bridge, ADeliveryThatIsDroppedUnrunStillAnswersThePageOnce) {
  // The main loop drops work it never ran (a page that went away, the loop
  // ending): the call is answered with the shell's text, once.
  int heard = 0;
  std::string payload;
  {
    AnswerSink page = answer_once([&](Answer a) {
      ++heard;
      payload = std::string(a.payload.view());
    });
    // Throws the delivery away unrun, so the handler's "1" never arrives. When the last copy of
    // the page's sink goes, answer_once sends the unanswered text instead, which is why the checks
    // stand after the block.
    MainThreadPoster drop = [](std::function<void()>) {};
    handle_message(
        message("cmd"), kToken, [](CommandCall c) { return c.responder.resolve(SecretString("1")); }, page, drop);
  }
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(payload, kUnansweredText);

  heard = 0;
  {
    // Copies share the once-only state: two calls through page and one through copy count as one,
    // and destroying both adds no further answer.
    AnswerSink page = answer_once([&](Answer) { ++heard; });
    page(Answer{});
    page(Answer{});
    AnswerSink copy = page;
    copy(Answer{});
  }
  EXPECT_EQ(heard, 1);
}
