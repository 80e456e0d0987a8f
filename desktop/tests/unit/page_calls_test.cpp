/*
 * Follows a page's call from the raw message to its single answer. `read_message` checks the
 * message parts and unpacks the arguments, `handle_message` passes the call to a handler or
 * refuses it, and a `Responder` posts the answer to the main thread, where a sink receives it.
 * Posted work runs here when a test calls `drain`, so answers are looked at after that call.
 * `answer_once` wraps a sink so that the page hears one answer even if a delivery is dropped or
 * repeated.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zorvic/desktop/packed_bytes.hpp"
#include "zorvic/desktop/page_calls.hpp"

using namespace zorvic;
using namespace zorvic::desktop;

namespace {

// A stand-in for the main thread: work posted to it waits until `drain`.
struct FakeMain {
  // Guards `queue` alone, since workers post to it. `answers` needs no lock because the sink runs
  // inside `drain`, on the test's own thread.
  std::mutex mu;
  std::deque<std::function<void()>> queue;
  std::vector<Answer> answers;

  MainThreadPoster poster() {
    // The function holds a pointer to this object, so the object must outlive each responder that
    // may still post.
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu);
      queue.push_back(std::move(fn));
    };
  }
  AnswerSink sink() {
    return [this](Answer a) { answers.push_back(std::move(a)); };
  }
  void drain() {
    // Goes on until the queue is empty, so work posted by the work being run is also done before
    // it returns.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      // Run after the lock is released: `fn` may post again, and the mutex is not recursive.
      fn();
    }
  }
};

const SecretString kToken("0123456789abcdef");

// Builds a message that passes the checks on page, token and form. Tests then spoil one part at a
// time, so that a refusal can be put down to that part.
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

TEST(PageCalls, HandsTheCallToTheHandlerAndDeliversItsAnswer) {
  FakeMain main;
  std::string seen_name, seen_args;
  CommandHandler handler = [&](CommandCall call) {
    seen_name = call.name;
    // Copied out because the call is a by-value parameter and ends with the handler.
    seen_args = std::string(call.args_json.view());
    call.responder.resolve(SecretString(R"({"b":1,"a":2})"));
    return true;
  };
  handle_message(message("echo", R"({"x":"y"})"), kToken, handler, main.sink(), main.poster());
  // The answer given inside the handler is still in the queue here; without this call `answers`
  // would be empty.
  main.drain();
  EXPECT_EQ(seen_name, "echo");
  EXPECT_EQ(seen_args, R"({"x":"y"})");
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_TRUE(main.answers[0].ok);
  EXPECT_TRUE(main.answers[0].is_json);
  // The keys keep the handler's order, b before a: the JSON text is passed on as it was written
  // and not parsed and rebuilt.
  EXPECT_EQ(main.answers[0].payload.view(), R"({"b":1,"a":2})");
}

TEST(PageCalls, RefusesCallsFromAnywhereButTheAppsOwnTopFrame) {
  // Each row departs from a good call in one respect. The longer token begins with the whole real
  // one and the host "localhost.example" begins with the real host, so a comparison by prefix
  // would let both through.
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
    // The assignment is also the handler's return value, so a handler reached by mistake both
    // leaves a mark and claims the call.
    handle_message(
        std::move(m), kToken, [&](CommandCall) { return called = true; }, main.sink(), main.poster());
    main.drain();
    EXPECT_FALSE(called) << c.what;
    ASSERT_EQ(main.answers.size(), 1u) << c.what;
    EXPECT_FALSE(main.answers[0].ok) << c.what;
    EXPECT_FALSE(main.answers[0].is_json) << c.what;
    EXPECT_EQ(main.answers[0].payload.view(), kForeignCallText) << c.what;
  }
}

TEST(PageCalls, AnUnrecognisedNameGetsTheShellsPlainText) {
  // Names are compared exactly: the handler knows "lock", and neither capitals nor a trailing
  // space are forgiven.
  for (const char* name : {"LOCK", "lock ", "nope"}) {
    FakeMain main;
    handle_message(
        message(name), kToken, [](CommandCall c) { return c.name == "lock"; }, main.sink(), main.poster());
    main.drain();
    // One answer also shows that the call copy dropped by the handler added no rejection of its
    // own beside the "not found" text.
    ASSERT_EQ(main.answers.size(), 1u);
    EXPECT_FALSE(main.answers[0].ok);
    EXPECT_FALSE(main.answers[0].is_json);
    EXPECT_EQ(main.answers[0].payload.view(), "Command " + std::string(name) + " not found");
  }
  FakeMain main;
  // An empty handler must be handled as one that knows no command; calling an empty
  // `std::function` would throw.
  handle_message(message("anything"), kToken, CommandHandler(), main.sink(), main.poster());
  main.drain();
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_EQ(main.answers[0].payload.view(), "Command anything not found");
}

TEST(Responder, AnswersOnceWhateverComesLater) {
  FakeMain main;
  Responder r("cmd", main.sink(), main.poster());
  EXPECT_TRUE(r.reject(SecretString(R"({"code":"vault_locked"})")));
  // The first answer settles the call when it is given, not when it is delivered: these attempts
  // fail although nothing has been drained yet.
  EXPECT_FALSE(r.resolve(SecretString("1")));
  EXPECT_FALSE(r.reject_text("late"));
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
  // The lambda owns a copy of the responder, and the join makes sure the answer has been posted
  // before the queue is looked at.
  std::thread worker([r] { r.resolve(SecretString("\"done\"")); });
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
    // This copy is gone once the thread is joined, while `r` still lives. The rejection is due
    // when the block ends and takes the last copy with it, and it must come once, not once per
    // copy.
    std::thread([copy = r] {}).join();
  }
  main.drain();
  ASSERT_EQ(main.answers.size(), 1u);
  EXPECT_FALSE(main.answers[0].ok);
  EXPECT_EQ(main.answers[0].payload.view(), "Command drop ended without an answer");

  FakeMain answered;
  { Responder("ok", answered.sink(), answered.poster()).resolve(SecretString("null")); }
  // The temporary responder died at the end of its statement, already answered, so the queue holds
  // the one delivery.
  answered.drain();
  EXPECT_EQ(answered.answers.size(), 1u);  // no second, "unanswered" rejection
}

TEST(PageCalls, EveryCallIsAnsweredExactlyOnceWhateverHappensToIt) {
  // What a handler may do with a call; in every case the page hears exactly
  // one answer, and it is the handler's own when it gave one.
  struct Case {
    const char* what;
    // The return value says whether the handler takes the call, not whether it has answered: a
    // handler may return true and answer later or not at all.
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
         // Detached, so the handler returns before the answer may exist. The thread needs nothing
         // but its own copy of the responder.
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
    // A worker's answer is posted at a time the test cannot know, so the queue is drained again
    // and again, with 200 pauses of 5 ms, about a second, as the limit. Answers already in the
    // queue end the loop after its first round.
    for (int i = 0; i < 200 && heard.load() == 0; ++i) {
      main.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more drain catches a second delivery, which the count below would then show.
    main.drain();
    // Stops the test when nothing was heard, since `payloads[0]` would not exist.
    ASSERT_EQ(heard.load(), 1) << c.what;
    EXPECT_EQ(payloads[0], c.expected.value_or(std::string(kUnansweredText))) << c.what;
  }
}

TEST(PageCalls, ADeliveryThatIsDroppedUnrunStillAnswersThePageOnce) {
  // The main loop drops work it never ran (a page that went away, the loop
  // ending): the call is answered with the shell's text, once.
  int heard = 0;
  std::string payload;
  {
    AnswerSink page = answer_once([&](Answer a) {
      ++heard;
      payload = std::string(a.payload.view());
    });
    // Destroys the posted function without running it, and with it the copies it held. The
    // responder has been answered by then, so the answer has to come from the wrapped sink when
    // its last copy goes.
    MainThreadPoster drop = [](std::function<void()>) {};
    handle_message(
        message("cmd"), kToken, [](CommandCall c) { return c.responder.resolve(SecretString("1")); }, page, drop);
  }
  // Checked after the block, because `page` itself is a copy and keeps the wrapped sink alive
  // until there.
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(payload, kUnansweredText);

  heard = 0;
  {
    AnswerSink page = answer_once([&](Answer) { ++heard; });
    page(Answer{});
    page(Answer{});
    // Copies share the answered state, so a call through a new copy is ignored too, and the end of
    // the copies adds nothing.
    AnswerSink copy = page;
    copy(Answer{});
  }
  EXPECT_EQ(heard, 1);
}

namespace {

// A message as plain values, noting what of it was read. `args` stands for
// an array of `count` elements of which the first `elements.size()` are
// given (nothing: a hole or anything but a number).
struct FakeMessage final : MessageParts {
  // `std::less<>` lets `find` take a `string_view` without making a string of it.
  std::map<std::string, std::string, std::less<>> texts;
  std::optional<double> size;
  std::optional<double> count;
  std::vector<std::optional<double>> elements;
  std::vector<std::string> read;  // each member asked for, in order
  bool numbers_taken = false;

  // A missing text and one over `max_bytes` fail alike and leave `out` untouched. The request is
  // noted before either check, so that failed reads show in `read` too.
  bool text(std::string_view name, std::size_t max_bytes, SecretString& out) override {
    read.push_back(std::string(name));
    auto it = texts.find(name);
    if (it == texts.end() || it->second.size() > max_bytes) return false;
    out = SecretString(it->second);
    return true;
  }
  std::optional<double> number(std::string_view name) override {
    read.push_back(std::string(name));
    return name == "size" ? size : std::nullopt;
  }
  std::optional<double> length(std::string_view name) override {
    read.push_back("length of " + std::string(name));
    return name == "args" ? count : std::nullopt;
  }
  // The parameter hides the member `count`: the loop goes as far as the reader asks, whatever
  // length the message claimed.
  bool numbers(std::string_view name, std::size_t count,
               const std::function<bool(std::span<const double>)>& take) override {
    read.push_back("numbers of " + std::string(name));
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) {
      // Stops at the first element that is absent, a hole or not whole. NaN is refused here as
      // well, since it never equals itself.
      if (i >= elements.size() || !elements[i] || std::floor(*elements[i]) != *elements[i]) return false;
      out.push_back(*elements[i]);
    }
    // Set once the whole walk has succeeded, just before the numbers are handed on.
    numbers_taken = true;
    return take(out);
  }
};

const std::string kPage = "zorvic-app://localhost/index.html";

// The message the invoke script sends for `args`.
FakeMessage sent(std::string command, std::string_view args) {
  FakeMessage m;
  m.texts = {{"token", std::string(kToken.view())}, {"command", std::move(command)}};
  std::vector<double> numbers(packed_count(args.size()));
  // The text is packed as raw bytes. "{}" has the bytes 123 and 125, so it becomes the single
  // number 123 + 125 * 256 = 32123.
  pack_bytes({reinterpret_cast<const std::uint8_t*>(args.data()), args.size()}, numbers);
  m.size = static_cast<double>(args.size());
  m.count = static_cast<double>(numbers.size());
  m.elements.assign(numbers.begin(), numbers.end());
  return m;
}

}  // namespace

TEST(PageCalls, ReadsTheInvokeScriptsMessageIntoItsCall) {
  // The sizes count bytes, not characters, which the second text shows. The 1000 bytes take 167
  // numbers, the last of them holding four bytes.
  for (const std::string& args :
       {std::string("{}"), std::string(R"({"a":"é😀","b":[1,null]})"), std::string(1000, 'x')}) {
    FakeMessage m = sent("echo", args);
    IncomingMessage in = read_message(kPage, m, kToken);
    ASSERT_TRUE(in.well_formed) << args;
    EXPECT_EQ(in.command, "echo");
    EXPECT_EQ(in.args_json.view(), args);
    EXPECT_EQ(in.page_uri, kPage);
  }
}

TEST(PageCalls, SpendsNothingOnAMessageBeforeItsTokenAndCountsHold) {
  // What of each refused message is read; the numbers never are, and nothing
  // is made of them. A size of 2^30 bytes would otherwise be a gigabyte to
  // allocate and a walk over 179 million numbers.
  const double huge = kMaxArgsBytes;
  const double huge_count = static_cast<double>(packed_count(static_cast<std::size_t>(huge)));
  const std::vector<std::string> up_to_token = {"token"};
  // The names are those `FakeMessage` notes. Size and length are both fetched before they are
  // judged, so a fault in either gives the same list.
  const std::vector<std::string> up_to_count = {"token", "command", "size", "length of args"};
  struct Case {
    const char* what;
    std::function<void(FakeMessage&)> change;
    std::string page = kPage;
    std::vector<std::string> read;
  } cases[] = {
      {"a page of another origin", [](FakeMessage&) {}, "https://example.com/", {}},
      {"a wrong token with a huge size",
       [&](FakeMessage& m) {
         // Size and count agree with each other here, which leaves the token as the one fault.
         m.texts["token"] = "x";
         m.size = huge;
         m.count = huge_count;
       },
       kPage, up_to_token},
      {"a token longer than the real one", [](FakeMessage& m) { m.texts["token"] += "0"; }, kPage, up_to_token},
      {"no token", [](FakeMessage& m) { m.texts.erase("token"); }, kPage, up_to_token},
      {"no command", [](FakeMessage& m) { m.texts.erase("command"); }, kPage, {"token", "command"}},
      {"a huge size with short args", [&](FakeMessage& m) { m.size = huge; }, kPage, up_to_count},
      {"a size past the bound",
       [&](FakeMessage& m) {
         // Six more bytes need exactly one more number, so the count still fits and the bound
         // alone can refuse this.
         m.size = huge + 6;
         m.count = huge_count + 1;
       },
       kPage, up_to_count},
      {"a count one short of the size", [](FakeMessage& m) { m.count = *m.count - 1; }, kPage, up_to_count},
      {"a count one past the size", [](FakeMessage& m) { m.count = *m.count + 1; }, kPage, up_to_count},
      {"a fraction of a byte", [](FakeMessage& m) { m.size = *m.size - 0.5; }, kPage, up_to_count},
      {"a size below zero",
       [](FakeMessage& m) {
         m.size = -6;
         m.count = 1;
       },
       kPage, up_to_count},
      {"no size", [](FakeMessage& m) { m.size.reset(); }, kPage, up_to_count},
      {"a size that is not a number", [](FakeMessage& m) { m.size = std::nan(""); }, kPage, up_to_count},
      {"no args", [](FakeMessage& m) { m.count.reset(); }, kPage, up_to_count},
  };
  for (auto& c : cases) {
    // Two bytes in one number. Half a byte less, 1.5, would still need one number, so the fraction
    // has to be caught by itself and not by the count.
    FakeMessage m = sent("lock_settings", "{}");
    c.change(m);
    IncomingMessage in = read_message(c.page, m, kToken);
    EXPECT_FALSE(in.well_formed) << c.what;
    // `well_formed` alone would not tell how far the reading went; the list does.
    EXPECT_EQ(m.read, c.read) << c.what;
    EXPECT_FALSE(m.numbers_taken) << c.what;
    EXPECT_TRUE(in.args_json.empty()) << c.what;
  }
}

TEST(PageCalls, RefusesArgumentsThatAreNotTheirBytesPacked) {
  struct Case {
    const char* what;
    std::function<void(FakeMessage&)> change;
  } cases[] = {
      {"a hole in the numbers", [](FakeMessage& m) { m.elements[1].reset(); }},
      {"a sparse array as long as the size calls for",
       [](FakeMessage& m) {
         // 201326592 bytes need exactly 2^25 numbers, so the size and count agree. The refusal
         // comes from the walk, which finds its first element missing and stops there.
         m.size = 6.0 * (1 << 25);
         m.count = 1 << 25;
         m.elements.clear();
       }},
      {"a number worth more than its six bytes", [](FakeMessage& m) { m.elements[0] = std::ldexp(1.0, 48); }},
      {"a last number worth more than its one byte", [](FakeMessage& m) { m.elements[2] = 256; }},
      {"a fraction", [](FakeMessage& m) { m.elements[0] = 0.5; }},
  };
  for (auto& c : cases) {
    FakeMessage m = sent("echo", R"({"abcd":1234})");  // 13 bytes: three numbers, the last of one byte
    ASSERT_EQ(m.elements.size(), 3u);
    c.change(m);
    // Here the token, the size and the count all hold, so the fault can be found only while the
    // numbers are read or unpacked.
    IncomingMessage in = read_message(kPage, m, kToken);
    EXPECT_FALSE(in.well_formed) << c.what;
    EXPECT_TRUE(in.args_json.empty()) << c.what;
    // Refused as a call from elsewhere, the command never run.
    FakeMain main;
    bool called = false;
    handle_message(
        std::move(in), kToken, [&](CommandCall) { return called = true; }, main.sink(), main.poster());
    main.drain();
    EXPECT_FALSE(called) << c.what;
    ASSERT_EQ(main.answers.size(), 1u) << c.what;
    EXPECT_EQ(main.answers[0].payload.view(), kForeignCallText) << c.what;
  }
}
