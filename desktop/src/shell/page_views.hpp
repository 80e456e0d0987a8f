// The views of the page in the window. They lie over one another in the
// window's layers: one normally, two while a fresh page gets ready behind the
// one shown (page_replacement.hpp). Each has a web process of its own
// (destroying the view ends it, and the kernel takes its memory), its own
// channel (page_channel.hpp) and the invoke script, keeps to the navigation
// rules (navigation.hpp) and has its input watched.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "input_watch.hpp"
#include "page_channel.hpp"
#include "zorvic/desktop/context.hpp"
#include "zorvic/desktop/page_calls.hpp"
#include "zorvic/desktop/services.hpp"

namespace zorvic::desktop {

class PageViews {
 public:
  struct Parts {
    std::shared_ptr<const ApplicationContext> context;
    CommandHandler dispatch;
    WebKitWebContext* web;
    GtkWindow* window;
    GdkRGBA ground;       // shown until the page's first paint
    InputWatch& input;
    OpenerService& opener;  // links the page opens in the browser
  };
  // Puts the layers in the window, and a first view in them, loading the page
  // with the keyboard focus.
  explicit PageViews(Parts parts);
  PageViews(const PageViews&) = delete;
  PageViews& operator=(const PageViews&) = delete;

  // The view the person sees.
  WebKitWebView* shown() const { return shown_; }
  // The calls of a view's page.
  const CallCount& calls(WebKitWebView* view) const;

  // A new view loading the page below the one shown: unseen, and every
  // click goes to the page shown.
  WebKitWebView* add_behind();
  // `next` (from add_behind) takes the shown view's place, with the keyboard
  // focus when the shown view had it; the shown view and its process go.
  void bring_forward(WebKitWebView* next);
  // A view from add_behind goes.
  void remove(WebKitWebView* view);

 private:
  WebKitWebView* add();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  Parts parts_;
  GtkOverlay* layers_ = nullptr;
  WebKitWebView* shown_ = nullptr;
  std::map<WebKitWebView*, std::shared_ptr<const CallCount>> calls_;
};

}  // namespace zorvic::desktop
