/*
 * Checks the shell's services against fakes that note what reaches them. `DesktopPlatform` passes
 * clipboard and address requests on through the application handle and refuses them once that
 * handle has gone. `DialogService` counts open dialogs, calls its hooks around them and delivers
 * an answer to a callback or to a waiting caller. `StateManager` keeps one value for each type.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "zorvic/desktop/desktop_platform.hpp"

using namespace zorvic;
using namespace zorvic::desktop;
using namespace zorvic::desktop::test;

TEST(DesktopPlatform, ForwardsToTheShellsServicesAndPassesFailureTextsUnchanged) {
  Services s;
  DesktopPlatform p(s.app);
  ASSERT_TRUE(p.write_secret_to_clipboard("abc"));
  EXPECT_TRUE(p.owns_clipboard());
  auto text = p.read_clipboard_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->view(), "abc");
  ASSERT_TRUE(p.clear_clipboard());
  EXPECT_FALSE(p.owns_clipboard());
  // The ownership questions leave no entry in this list.
  EXPECT_EQ(s.clipboard->calls, (std::vector<std::string>{"write abc", "read", "clear"}));

  ASSERT_TRUE(p.open_url("not a url"));
  EXPECT_EQ(s.opener->opened, std::vector<std::string>{"not a url"});  // handed over unchanged

  // From here on the fakes fail with these texts, which must come back word for word as the
  // platform's own errors.
  s.clipboard->failure = "The native clipboard is not accessible due to being held by another party.";
  s.opener->failure = "Operation not supported";
  for (auto r : {p.write_secret_to_clipboard("x"), p.clear_clipboard()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), s.clipboard->failure);
  }
  auto read = p.read_clipboard_text();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), s.clipboard->failure);
  auto open = p.open_url("https://example.com/");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "Operation not supported");
}

TEST(DesktopPlatform, AnswersNoPackageAndNoOwedReturn) {
  Services s;
  // Held as a pointer to the const base, so the answers are checked through the interface that the
  // client uses.
  std::shared_ptr<const client::Platform> p = std::make_shared<DesktopPlatform>(s.app);
  // Asked repeatedly to show that asking does not change the answer.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p->android_package(), std::nullopt);
    EXPECT_FALSE(p->owes_return());
  }
}

TEST(DesktopPlatform, RefusesOnceTheApplicationHasGone) {
  Services s;
  // A second application in an `optional`, so that the test can end it while the platform lives
  // on. It shares the fakes of `s`, whose lists can still be read afterwards.
  std::optional<AppHandle> app(std::in_place, std::make_shared<const ApplicationContext>(build_context({})),
                               s.clipboard, s.opener, s.dialogs, immediate());
  DesktopPlatform p(*app);
  ASSERT_TRUE(p.write_secret_to_clipboard("abc"));
  app.reset();  // the platform does not keep the application alive

  EXPECT_FALSE(p.owns_clipboard());
  for (auto r : {p.write_secret_to_clipboard("x"), p.clear_clipboard(), p.open_url("https://example.com/")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the application has closed");
  }
  EXPECT_FALSE(p.read_clipboard_text());
  // The single entry is from before the reset: the later requests were refused without reaching
  // the clipboard.
  EXPECT_EQ(s.clipboard->calls, std::vector<std::string>{"write abc"});
  EXPECT_TRUE(s.opener->opened.empty());
}

TEST(DialogService, HooksFrameTheDialogAndTheAnswerComesOnce) {
  Services s;
  std::vector<std::string> log;
  s.dialogs->set_hooks({[&] { log.push_back("open"); }, [&] { log.push_back("close"); }});
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::save;
  request.default_name = "zorvic-export-2025-01-31.json";
  request.filters.push_back({"zorvic export", {"json"}});
  s.dialogs->show(request, [&](DialogAnswer a) {
    ASSERT_TRUE(a);
    log.push_back("done " + (*a)->string());
  });
  // `show` has returned with the dialog still open; the answer comes when the backend's stored
  // callback is run.
  EXPECT_EQ(log, std::vector<std::string>{"open"});
  EXPECT_EQ(s.dialogs->open_count(), 1);
  ASSERT_EQ(s.dialog_backend->shown.size(), 1u);
  EXPECT_EQ(s.dialog_backend->shown[0].default_name, "zorvic-export-2025-01-31.json");

  // Copied so that the same callback can be run twice.
  auto done = s.dialog_backend->pending[0];
  done(std::optional<std::filesystem::path>("/tmp/out.json"));
  done(std::optional<std::filesystem::path>("/tmp/again.json"));  // a second answer is dropped
  // The closing hook runs before the caller gets the answer, so the caller finds the dialog
  // already closed.
  EXPECT_EQ(log, (std::vector<std::string>{"open", "close", "done /tmp/out.json"}));
  EXPECT_EQ(s.dialogs->open_count(), 0);
}

TEST(DialogService, AWaitingCallerGetsTheAnswerNoneOrTheError) {
  Services s;
  // Without a callback, `show` returns something to wait on. Both answers are given before `get`
  // is called, as this one thread plays both sides.
  auto cancelled = s.dialogs->show(FileDialogRequest{});
  auto failed = s.dialogs->show(FileDialogRequest{});
  EXPECT_EQ(s.dialogs->open_count(), 2);  // open before any hook was set: still counted
  s.dialog_backend->pending[0](std::optional<std::filesystem::path>());
  s.dialog_backend->pending[1](Err(std::string("the chosen location is not a file on this computer")));
  auto a = cancelled.get();
  ASSERT_TRUE(a);
  // Cancelling is a success that holds no path, unlike the error below.
  EXPECT_FALSE(a->has_value());
  auto b = failed.get();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "the chosen location is not a file on this computer");
  EXPECT_EQ(s.dialogs->open_count(), 0);
}

TEST(StateManager, KeepsTheFirstValueOfEachTypeAndNothingBeforeIt) {
  StateManager m;
  EXPECT_EQ(m.get<int>(), nullptr);
  auto first = std::make_shared<int>(1);
  EXPECT_TRUE(m.manage(first));
  EXPECT_FALSE(m.manage(std::make_shared<int>(2)));
  // Compares pointers: the first object itself is still kept, and the refused 2 replaced nothing.
  EXPECT_EQ(m.get<int>(), first);
  EXPECT_TRUE(m.manage(std::make_shared<std::string>("other type")));
  EXPECT_EQ(*m.get<std::string>(), "other type");
}
