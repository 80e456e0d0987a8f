/*
 * Creates the web views that lie over one another in the window, swaps the one shown for one
 * loaded behind it, and answers each view's navigation and response decisions. Both kinds of view
 * come from the same building step, which ends by starting the load; a view meant for behind is
 * then made transparent, let through for input and moved to the bottom. The map of call counts has
 * an entry for each live view, added while the view is built and erased just before its widget is
 * destroyed.
 */
#include "page_views.hpp"

#include <string>

#include "zorvic/desktop/navigation.hpp"
#include "zorvic/log.hpp"

namespace zorvic::desktop {
namespace {

// The window shows one local page of forms and lists with no animation that
// needs a GPU: without hardware acceleration WebKit loads no GL renderer (on a
// machine without a GPU that is Mesa's software one, some 50 MiB over both
// processes), and nothing here needs WebGL, media, audio or the larger caches
// of a browser.
void keep_lean(WebKitWebContext* web, WebKitWebView* view) {
  // The cache model belongs to the web context the views share, so a second view only sets it to
  // the same value again; the settings below are read from the view and set for each one.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace

// The overlay must be in place before the first view is built, because building a view adds it to
// the overlay.
PageViews::PageViews(Parts parts) : parts_(std::move(parts)) {
  layers_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(parts_.window), GTK_WIDGET(layers_));
  gtk_widget_show(GTK_WIDGET(layers_));
  shown_ = add();
  gtk_widget_grab_focus(GTK_WIDGET(shown_));
}

// The view must still have its entry: at() throws for a view already removed. The reference is
// good only while that entry keeps the count alive.
const CallCount& PageViews::calls(WebKitWebView* view) const { return *calls_.at(view); }

WebKitWebView* PageViews::add() {
  const ApplicationContext& c = *parts_.context;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string pattern = std::string(kOriginSlash) + "*";
  // The list ends at the null, and its entry points into `pattern`, which therefore has to outlive
  // the call below. It limits the script to pages under the program's own origin.
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(c.invoke_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts_.web, "user-content-manager", content, nullptr));
  calls_[view] = listen_on_channel(content, view, parts_.context, parts_.dispatch);
  g_object_unref(content);
  keep_lean(parts_.web, view);
  webkit_web_view_set_background_color(view, &parts_.ground);
  // Connected before the load below starts, so that the first navigation is already put to the
  // rules.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  parts_.input.watch_page(GTK_WIDGET(view));
  gtk_overlay_add_overlay(layers_, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, c.start_url().c_str());
  return view;
}

WebKitWebView* PageViews::add_behind() {
  WebKitWebView* view = add();
  gtk_widget_set_opacity(GTK_WIDGET(view), 0.0);
  gtk_overlay_set_overlay_pass_through(layers_, GTK_WIDGET(view), TRUE);
  // Position 0 is the bottom of the overlay's children, below the view shown.
  gtk_overlay_reorder_overlay(layers_, GTK_WIDGET(view), 0);
  return view;
}

void PageViews::bring_forward(WebKitWebView* next) {
  WebKitWebView* old = shown_;
  // The window's keyboard focus, whether or not the window is in front.
  GtkWidget* focus = gtk_window_get_focus(parts_.window);
  // No focus at all counts as the old view's; focus on another widget is left there.
  const bool focused = !focus || focus == GTK_WIDGET(old);
  gtk_widget_set_opacity(GTK_WIDGET(next), 1.0);
  gtk_overlay_set_overlay_pass_through(layers_, GTK_WIDGET(next), FALSE);
  shown_ = next;
  if (focused) gtk_widget_grab_focus(GTK_WIDGET(next));
  // Last, since remove() does not touch `shown_`: it has to point to the new view before the old
  // one is destroyed.
  remove(old);
}

void PageViews::remove(WebKitWebView* view) {
  calls_.erase(view);
  gtk_widget_destroy(GTK_WIDGET(view));
}

gboolean PageViews::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  // Responses are answered first because the cast below holds only for the navigation and
  // new-window types.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded: a response the view cannot show is dropped.
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(r)) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request;
  // WebKit may hand over a null address, from which a std::string must not be built.
  request.uri = uri ? uri : "";
  request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  request.link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.user_gesture = webkit_navigation_action_is_user_gesture(action);
  NavigationDecision d = decide_navigation(request);
  if (d.load) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  if (d.open_in_browser) {
    if (auto opened = static_cast<PageViews*>(self)->parts_.opener.open(request.uri); !opened)
      log::warn("zorvic_desktop", "could not open a link in the browser", {{"error", opened.error()}});
  }
  // TRUE ends the signal here, so WebKit's default handler does not decide again; the decision was
  // used or ignored above.
  return TRUE;
}

}  // namespace zorvic::desktop
