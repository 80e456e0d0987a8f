// The page after the vault has left the screen (locked, signed out, the
// session ended) or the lock screen has had a passphrase refused. What the
// page held stays in its web process's memory until freed memory is used
// again: values it revealed, what was typed into its forms, the passphrase it
// unlocked with or tried to. So a second view loads the page
// behind the first, in a web process of its own, where it finds the session
// as it now stands; once it shows what the first shows and the person is not
// using the first, it takes the first's place and the first view and its
// process go.
//
// "Shows what the first shows": the same texts on screen and the same fields
// holding the same text (compared as salted digests, a passphrase box only as
// empty or not: what a field holds never leaves its page), after the notice
// the first page shows of its own (a wrong passphrase, a change that may have
// gone through) has been carried to the fresh one: the first page answers it
// from `window.__zorvicNoticeShown()` (null, or a value the shell passes on as
// it is), the fresh page is given it by `window.__zorvicShowNotice(notice)`.
// A field holding text the fresh page's does not (what the person is typing)
// keeps the first page. The fresh page is given the first's keyboard focus
// (the same element, the same caret) before it takes the place. "Not using
// it": no input for a moment and no call of either page waiting for its
// answer. Whatever the person does meanwhile goes to the page they see.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "page_views.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/desktop/input_filter.hpp"

namespace zorvic::desktop {

class PageReplacement {
 public:
  struct Parts {
    PageViews& views;
    const InputFilter& input;
    std::shared_ptr<const Clock> clock;
    // Whether the session still calls for a fresh page (the vault is not open).
    std::function<bool()> wanted;
  };
  explicit PageReplacement(Parts parts);
  PageReplacement(const PageReplacement&) = delete;
  PageReplacement& operator=(const PageReplacement&) = delete;

  // A fresh page starts loading behind the one shown; one already loading
  // goes first (it may show a state of the session that no longer holds).
  void start();
  // No fresh page (the vault is open again).
  void drop();
  bool pending() const { return next_ != nullptr; }

 private:
  // What a comparison started from; any change of it voids the comparison.
  struct Moment {
    std::uint64_t round = 0;
    WebKitWebView* shown = nullptr;
    std::uint64_t inputs = 0;
    std::uint64_t shown_answered = 0;
    std::uint64_t next_answered = 0;
  };
  struct Comparison;

  static gboolean on_check(gpointer self);
  void check();
  Moment now() const;
  bool still(const Moment& m) const;
  void compare();
  void carry_focus(std::shared_ptr<Comparison> c);
  void ask_looks(std::shared_ptr<Comparison> c);
  void decide(const Comparison& c);

  Parts parts_;
  WebKitWebView* next_ = nullptr;
  guint timer_ = 0;
  std::uint64_t round_ = 0;
  bool asking_ = false;
  // The last comparison that kept the page shown, and when.
  std::optional<Moment> kept_;
  MonoTime kept_at_{};
};

}  // namespace zorvic::desktop
