#include "zorvic/desktop/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gtk_services.hpp"
#include "main_thread.hpp"
#include "zorvic/desktop/answer_deflate.hpp"
#include "zorvic/desktop/assets.hpp"
#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/desktop/glib_log.hpp"
#include "zorvic/desktop/navigation.hpp"
#include "zorvic/desktop/startup.hpp"
#include "zorvic/desktop/window_look.hpp"

namespace zorvic::desktop {
namespace {

// Everything the window's signal handlers need; made once, never destroyed
// (the process ends from the event loop without running destructors).
struct Shell {
  std::shared_ptr<const ApplicationContext> context;
  Program program;
  std::optional<AppHandle> app;
  GtkWidget* window = nullptr;
  GtkOverlay* layers = nullptr;  // the window's content: the page's views
  WebKitWebContext* web = nullptr;
  WebKitWebView* view = nullptr;  // the page the person sees
  FocusTracker focus;
  GdkRGBA ground{};
  bool setup_done = false;
  VaultShown shown = VaultShown::nothing;
  // The person's input in the window: how many events, and the last one's
  // time (monotonic, microseconds).
  std::uint64_t inputs = 0;
  gint64 last_input = 0;
};

Shell* shell = nullptr;

// ---- The page's files ----------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // One host only: anything else under the scheme is another origin.
  if (!uri || !is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve(*shell->context, path && *path ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // The header map replaces the content type set above, so it carries its own.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- The bridge ------------------------------------------------------------

// How an answer's bytes cross to the page. WebKit hands a reply to the page
// by converting it value by value, and a typed array goes over as an object
// with a member per byte: a listing of megabytes took a minute. So the bytes go
// as a plain array of numbers, six bytes to each (little-endian, exact in a
// double), and the page unpacks them ("size" of them) and wipes its copies.
// The numbers are made here by a function of this process's JavaScript
// context, from a typed array over the wiping memory, and overwritten with
// zeros as soon as the reply has gone.
constexpr const char* kPackAnswer = R"js((function (bytes) {
  "use strict";
  var n = bytes.length;
  var out = new Array(Math.ceil(n / 6)).fill(0);
  for (var k = 0, i = 0; i < n; k++, i += 6) {
    var v = 0;
    for (var j = Math.min(i + 6, n) - 1; j >= i; j--) v = v * 256 + bytes[j];
    out[k] = v;
  }
  return out;
}))js";
constexpr const char* kZeroAnswer = R"js((function (numbers) { numbers.fill(0); }))js";

// A function of `context` made once from `code`, kept with the context.
JSCValue* context_function(JSCContext* context, const char* key, const char* code) {
  auto* f = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), key));
  if (!f) {
    f = jsc_context_evaluate(context, code, -1);
    g_object_set_data_full(G_OBJECT(context), key, f, g_object_unref);
  }
  return f;
}

// The pending reply of one call, with the JavaScript context the answer is
// made in and the count of calls its page has waiting. Used and released only
// on the main thread; `answer_once` sees to it that it delivers exactly one
// answer.
struct PendingReply {
  JSCContext* context;
  WebKitScriptMessageReply* reply;
  std::shared_ptr<int> waiting;

  PendingReply(JSCContext* c, WebKitScriptMessageReply* r, std::shared_ptr<int> w)
      : context(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)), waiting(std::move(w)) {
    ++*waiting;
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void deliver(Answer a) {
    if (!reply) return;
    --*waiting;
    JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* ok = jsc_value_new_boolean(context, a.ok);
    JSCValue* json = jsc_value_new_boolean(context, a.is_json);
    jsc_value_object_set_property(envelope, "ok", ok);
    jsc_value_object_set_property(envelope, "json", json);
    // A long answer goes deflated (see answer_deflate.hpp), "deflated"
    // giving its length before, which the page checks after inflating.
    if (a.payload.size() >= kDeflateAnswersFrom) {
      if (auto deflated = deflate_raw(a.payload.bytes())) {
        JSCValue* before = jsc_value_new_number(context, static_cast<double>(a.payload.size()));
        jsc_value_object_set_property(envelope, "deflated", before);
        g_object_unref(before);
        a.payload = std::move(*deflated);
      }
    }
    // Every answer travels as its UTF-8 bytes, packed into numbers (see
    // kPackAnswer); the bytes stay in wiping memory on this side. A text made
    // of the answer would stay in this process's JavaScript heap, unwiped.
    // (The buffer owns the bytes until JavaScript's collector lets it go;
    // they are wiped as soon as the numbers are made.)
    auto* held = new SecretString(std::move(a.payload));
    const auto count = static_cast<double>(held->size());
    JSCValue* buffer = jsc_value_new_array_buffer(
        context, held->data(), held->size(), [](gpointer p) { delete static_cast<SecretString*>(p); }, held);
    JSCValue* bytes = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
    JSCValue* payload = jsc_value_function_call(context_function(context, "zorvic-pack", kPackAnswer), JSC_TYPE_VALUE,
                                                bytes, G_TYPE_NONE);
    wipe(held->data(), held->size());
    g_object_unref(bytes);
    g_object_unref(buffer);
    JSCValue* size = jsc_value_new_number(context, count);
    jsc_value_object_set_property(envelope, "size", size);
    g_object_unref(size);
    jsc_value_object_set_property(envelope, "payload", payload);
    webkit_script_message_reply_return_value(reply, envelope);
    JSCValue* zeroed = jsc_value_function_call(context_function(context, "zorvic-zero", kZeroAnswer), JSC_TYPE_VALUE,
                                               payload, G_TYPE_NONE);
    g_object_unref(zeroed);
    g_object_unref(ok);
    g_object_unref(json);
    g_object_unref(payload);
    g_object_unref(envelope);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

// Reads a text member of the page's message into wiping memory; the copy
// JavaScriptCore hands out is wiped before it is freed.
template <class Text>
bool string_property(JSCValue* object, const char* name, Text& out) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool ok = v && jsc_value_is_string(v);
  if (ok) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    auto* data = static_cast<char*>(const_cast<gpointer>(g_bytes_get_data(bytes, &size)));
    out = Text(std::string_view(data ? data : "", data ? size : 0));
    if (data) wipe(data, size);
    g_bytes_unref(bytes);
  }
  if (v) g_object_unref(v);
  return ok;
}

// The count of calls of a view's page that wait for their answer.
std::shared_ptr<int> waiting_calls(WebKitWebView* view) {
  auto* waiting = static_cast<std::shared_ptr<int>*>(g_object_get_data(G_OBJECT(view), "zorvic-waiting"));
  if (!waiting) {
    waiting = new std::shared_ptr<int>(std::make_shared<int>(0));
    g_object_set_data_full(G_OBJECT(view), "zorvic-waiting", waiting,
                           [](gpointer p) { delete static_cast<std::shared_ptr<int>*>(p); });
  }
  return *waiting;
}

// Unpacks the page's arguments (numbers of six bytes each, see the page's
// bridge) into `out`, a typed array of "size" bytes, and zeroes the numbers;
// false when they are not such numbers.
constexpr const char* kUnpackArgs = R"js((function (numbers, out) {
  "use strict";
  var size = out.length;
  var ok = Array.isArray(numbers) && numbers.length === Math.ceil(size / 6);
  for (var k = 0, i = 0; ok && i < size; k++) {
    var v = numbers[k];
    var end = i + 6 < size ? i + 6 : size;
    ok = typeof v === "number" && Number.isInteger(v) && v >= 0 && v < Math.pow(256, end - i);
    for (; ok && i < end; i++) {
      var low = v % 256;
      out[i] = low;
      v = (v - low) / 256;
    }
  }
  if (Array.isArray(numbers)) numbers.fill(0);
  return ok;
}))js";

// Reads the page's arguments, sent as their UTF-8 bytes ("size" of them,
// packed into numbers), into wiping memory.
constexpr double kMaxArgsBytes = 1 << 30;
bool bytes_property(JSCValue* object, SecretString& out) {
  JSCValue* size_value = jsc_value_object_get_property(object, "size");
  const bool sized = size_value && jsc_value_is_number(size_value);
  const double size = sized ? jsc_value_to_double(size_value) : -1;
  if (size_value) g_object_unref(size_value);
  if (!sized || size < 0 || size > kMaxArgsBytes || size != static_cast<double>(static_cast<std::size_t>(size)))
    return false;
  JSCValue* v = jsc_value_object_get_property(object, "args");
  bool ok = v && jsc_value_is_array(v);
  if (ok) {
    // The buffer owns its bytes until JavaScript's collector lets it go; they
    // are wiped once copied out.
    JSCContext* context = jsc_value_get_context(v);
    auto* held = new SecretString(static_cast<std::size_t>(size), '\0');
    JSCValue* buffer = jsc_value_new_array_buffer(
        context, held->data(), held->size(), [](gpointer p) { delete static_cast<SecretString*>(p); }, held);
    JSCValue* bytes = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
    JSCValue* unpacked = jsc_value_function_call(context_function(context, "zorvic-unpack", kUnpackArgs),
                                                 JSC_TYPE_VALUE, v, JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
    ok = unpacked && jsc_value_is_boolean(unpacked) && jsc_value_to_boolean(unpacked);
    if (ok) out = SecretString(held->view());
    wipe(held->data(), held->size());
    if (unpacked) g_object_unref(unpacked);
    g_object_unref(bytes);
    g_object_unref(buffer);
  }
  if (v) g_object_unref(v);
  return ok;
}

// A message of the page in `view` (each view has a channel of its own).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer view_data) {
  auto* view = WEBKIT_WEB_VIEW(view_data);
  IncomingMessage m;
  const char* uri = webkit_web_view_get_uri(view);
  m.page_uri = uri ? uri : "";
  if (jsc_value_is_object(value))
    m.well_formed = string_property(value, "token", m.token) && string_property(value, "command", m.command) &&
                    bytes_property(value, m.args_json);
  // The message itself is not kept: only its context, to answer in.
  auto pending = std::make_shared<PendingReply>(jsc_value_get_context(value), reply, waiting_calls(view));
  AnswerSink sink = answer_once([pending](Answer a) { pending->deliver(std::move(a)); });
  handle_message(std::move(m), shell->context->bridge_token, shell->program.dispatch, std::move(sink),
                 gtk::post_to_main);
  return TRUE;
}

// ---- What loads in the window ----------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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
  request.uri = uri ? uri : "";
  request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  request.link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.user_gesture = webkit_navigation_action_is_user_gesture(action);
  NavigationDecision d = decide_navigation(request);
  if (d.load) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  if (d.open_in_browser) {
    if (auto opened = shell->app->opener().open(request.uri); !opened)
      log::warn("zorvic_desktop", "could not open a link in the browser", {{"error", opened.error()}});
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// ---- The page's views -------------------------------------------------------

gboolean on_input(GtkWidget*, GdkEvent* event, gpointer keys);

// The window shows one local page of forms and lists with no animation that
// needs a GPU: without hardware acceleration WebKit loads no GL renderer (on a
// machine without a GPU that is Mesa's software one, some 50 MiB over both
// processes), and nothing here needs WebGL, media, audio or the larger caches
// of a browser.
void keep_lean(WebKitWebContext* web, WebKitWebView* view) {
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

// A view of the page, with its own channel to the bridge, put in the window's
// layers (on top) and starting to load the page. Each view has a web process
// of its own: destroying the view ends it, and the kernel takes its memory.
WebKitWebView* add_view() {
  const ApplicationContext& c = *shell->context;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string channel(kBridgeChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
  std::string pattern = std::string(kOriginSlash) + "*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(c.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web, "user-content-manager", content, nullptr));
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_script_message),
                   view);
  g_object_unref(content);
  keep_lean(shell->web, view);
  // Until the page's first paint the view shows the window's ground, not white.
  webkit_web_view_set_background_color(view, &shell->ground);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "event", G_CALLBACK(on_input), nullptr);
  gtk_overlay_add_overlay(shell->layers, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, c.start_url().c_str());
  return view;
}

// ---- The page after a lock ---------------------------------------------------
//
// When the vault locks, the page is told at once and shows the lock screen.
// What it held stays in its web process's memory until then freed memory is
// used again: values it revealed, what was typed into its forms, the
// passphrase it unlocked with. So a second view loads the page behind the
// first, in a web process of its own, where it finds the vault locked and
// shows the lock screen; once it shows what the first shows, and the person
// is not using the first (no input for a moment, nothing typed into it, no
// call of its page waiting), it takes the first's place and the first view
// and its process go. Whatever the person does in the meantime goes to the
// page they see; a lock screen showing more than a fresh one would (a notice
// of its own) is left as it is. Unlocking first leaves the first view.

struct Replacement {
  WebKitWebView* view = nullptr;  // loading behind the page shown
  guint timer = 0;
  bool asking = false;
};
Replacement replacement;

constexpr guint kReplaceCheckMs = 400;
// Input this recent may still be on its way to the page.
constexpr gint64 kQuietUs = 1000 * 1000;

// What a page shows the person (the text drawn, leaving out what is
// transparent or hidden) and whether any field on screen holds text, as one
// text: "<0|1 ready><0|1 filled>" then the texts shown, a line each. Run in a
// world of the shell's own: the page's scripts cannot see or change it.
constexpr char kLookScript[] =
    "(() => { const ready = document.readyState === 'complete' && !!document.body;"
    " if (!ready) return '00';"
    " const shown = (e) => e.getClientRects().length > 0 && e.checkVisibility({ opacityProperty: true,"
    " visibilityProperty: true, checkOpacity: true, checkVisibilityCSS: true });"
    " const filled = Array.from(document.querySelectorAll('input, textarea'))"
    ".some((f) => f.type !== 'checkbox' && f.type !== 'radio' && f.value !== '' && shown(f));"
    " const texts = []; const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
    " for (let n = walk.nextNode(); n; n = walk.nextNode()) {"
    " const t = n.data.trim(); if (t && n.parentElement && shown(n.parentElement)) texts.push(t); }"
    " return '1' + (filled ? '1' : '0') + texts.join('\\n'); })()";
constexpr char kShellWorld[] = "zorvic-shell";

void drop_replacement() {
  if (replacement.timer) g_source_remove(replacement.timer);
  if (replacement.view) gtk_widget_destroy(GTK_WIDGET(replacement.view));
  replacement = Replacement{};
}

// The new view takes the shown one's place; the shown one and its web process
// go.
void swap_views() {
  WebKitWebView* old = shell->view;
  WebKitWebView* next = replacement.view;
  replacement.view = nullptr;
  drop_replacement();
  // The window's keyboard focus, whether or not the window is in front.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(shell->window));
  const bool focused = !focus || focus == GTK_WIDGET(old);
  gtk_widget_set_opacity(GTK_WIDGET(next), 1.0);
  gtk_overlay_set_overlay_pass_through(shell->layers, GTK_WIDGET(next), FALSE);
  shell->view = next;
  if (focused) gtk_widget_grab_focus(GTK_WIDGET(next));
  gtk_widget_destroy(GTK_WIDGET(old));
}

struct Look {
  bool ready = false;
  bool filled = false;
  std::string text;
};

struct LookPair {
  std::optional<Look> shown, next;
  WebKitWebView* shown_view = nullptr;
  std::uint64_t inputs = 0;
  int waiting = 0;
};

void compare_looks(const std::shared_ptr<LookPair>& pair) {
  if (!pair->shown || !pair->next) return;
  replacement.asking = false;
  const bool same_state = replacement.view && shell->view == pair->shown_view && shell->shown == VaultShown::locked &&
                          shell->inputs == pair->inputs && *waiting_calls(shell->view) == 0 && pair->waiting == 0;
  if (same_state && pair->next->ready && pair->shown->ready && !pair->shown->filled &&
      pair->shown->text == pair->next->text) {
    // Not from inside a view's own callback: destroying the view shown there
    // pulls WebKit's state from under the call still running.
    g_idle_add(
        [](gpointer) -> gboolean {
          if (replacement.view && shell->shown == VaultShown::locked) swap_views();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
}

void ask_look(WebKitWebView* view, std::shared_ptr<LookPair> pair, bool shown) {
  auto* data = new std::pair<std::shared_ptr<LookPair>, bool>(std::move(pair), shown);
  webkit_web_view_evaluate_javascript(
      view, kLookScript, -1, kShellWorld, nullptr, nullptr,
      [](GObject* v, GAsyncResult* result, gpointer d) {
        std::unique_ptr<std::pair<std::shared_ptr<LookPair>, bool>> data(
            static_cast<std::pair<std::shared_ptr<LookPair>, bool>*>(d));
        Look look;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), result, nullptr)) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            std::string_view t(text);
            look.ready = t.size() >= 2 && t[0] == '1';
            look.filled = t.size() < 2 || t[1] == '1';
            if (t.size() >= 2) look.text.assign(t.substr(2));
            g_free(text);
          }
          g_object_unref(value);
        }
        (data->second ? data->first->shown : data->first->next) = std::move(look);
        compare_looks(data->first);
      },
      data);
}

gboolean on_replace_check(gpointer) {
  if (shell->shown != VaultShown::locked || !replacement.view) {
    replacement.timer = 0;
    drop_replacement();
    return G_SOURCE_REMOVE;
  }
  if (replacement.asking || webkit_web_view_is_loading(replacement.view) || *waiting_calls(shell->view) > 0 ||
      g_get_monotonic_time() - shell->last_input < kQuietUs)
    return G_SOURCE_CONTINUE;
  replacement.asking = true;
  auto pair = std::make_shared<LookPair>();
  pair->shown_view = shell->view;
  pair->inputs = shell->inputs;
  ask_look(shell->view, pair, true);
  ask_look(replacement.view, pair, false);
  return G_SOURCE_CONTINUE;
}

void start_replacement() {
  if (replacement.view) return;
  replacement.view = add_view();
  // Below the page shown: unseen, and every click goes to the page shown.
  gtk_widget_set_opacity(GTK_WIDGET(replacement.view), 0.0);
  gtk_overlay_set_overlay_pass_through(shell->layers, GTK_WIDGET(replacement.view), TRUE);
  gtk_overlay_reorder_overlay(shell->layers, GTK_WIDGET(replacement.view), 0);
  replacement.timer = g_timeout_add(kReplaceCheckMs, on_replace_check, nullptr);
}

// ---- The window ------------------------------------------------------------

// The vault the page showed has locked. The page is told at once, so that it
// brings up the lock screen and takes down everything of the vault, whether or
// not the window is in front; then a fresh page is made ready to take its
// place.
void forget_page() {
  webkit_web_view_evaluate_javascript(shell->view, "window.__zorvicVaultLocked && window.__zorvicVaultLocked();", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  start_replacement();
}

// Asks where the session stands (the idle rule runs on the way) and makes the
// page forget a vault that has locked since the last look. Signing out is the
// page's own doing and needs nothing here.
void follow_vault() {
  if (!shell->setup_done || !shell->program.vault_shown) return;
  const VaultShown now = shell->program.vault_shown(*shell->app);
  const bool locked = shell->shown == VaultShown::open && now == VaultShown::locked;
  shell->shown = now;
  if (locked) forget_page();
}

void send_window_event(WindowEvent::Kind kind) {
  // Events before set-up has finished reach nobody: there is no state yet.
  if (!shell->setup_done || !shell->program.on_window_event) return;
  shell->program.on_window_event(*shell->app, WindowEvent{shell->context->main_window.label, kind});
}

void on_active_changed(GObject*, GParamSpec*, gpointer) {
  auto kind = shell->focus.update(gtk_window_is_active(GTK_WINDOW(shell->window)));
  if (!kind) return;
  send_window_event(*kind);
  follow_vault();
}

// The person's input in the window counts as activity. Key presses reach the
// window before any widget; clicks, scrolls and touches reach the webview
// under the pointer first. Each is seen once, and none is consumed.
gboolean on_input(GtkWidget*, GdkEvent* event, gpointer keys) {
  const GdkEventType type = gdk_event_get_event_type(event);
  const bool counted =
      keys ? type == GDK_KEY_PRESS : type == GDK_BUTTON_PRESS || type == GDK_SCROLL || type == GDK_TOUCH_BEGIN;
  if (counted) {
    ++shell->inputs;
    shell->last_input = g_get_monotonic_time();
    send_window_event(WindowEvent::Kind::input);
    follow_vault();
  }
  return FALSE;
}

gboolean on_tick(gpointer) {
  follow_vault();
  return G_SOURCE_CONTINUE;
}

// The desktop's appearance as the webview reads it for the page's
// prefers-color-scheme.
DesktopAppearance desktop_appearance(GtkWidget* widget) {
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  DesktopAppearance a{prefer_dark != FALSE, g_getenv("GTK_THEME"), theme_name};
  // Only the answer is kept: the name is freed below.
  DesktopAppearance decided{appearance_is_dark(a), nullptr, nullptr};
  g_free(theme_name);
  return decided;
}

void on_window_destroyed(GtkWidget*, gpointer) {
  // Closed before the event loop has started: nothing else is running yet.
  if (gtk_main_level() == 0) exit_process(0);
  gtk_main_quit();
}

// Opens window "main" empty, in the page's ground colour, and returns once it
// has been drawn: the person sees the window at once, while the webview, its
// processes and the page are still starting.
void open_main_window(gtk::GtkDialogBackend& dialogs) {
  const ApplicationContext& c = *shell->context;
  const WindowConfig& w = c.main_window;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  shell->window = GTK_WIDGET(window);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(c.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);

  const Rgb ground = start_ground(desktop_appearance(shell->window));
  shell->ground = GdkRGBA{ground.r / 255.0, ground.g / 255.0, ground.b / 255.0, 1.0};
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", ground.r, ground.g, ground.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(shell->window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
  g_signal_connect(window, "event", G_CALLBACK(on_input), GINT_TO_POINTER(1));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  dialogs.set_parent(window);

  // Shown and drawn once before the rest of start-up, with a bound in case no
  // drawing comes (a window manager that holds the window back).
  bool drawn = false, waited = false;
  const gulong on_draw =
      g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer done) -> gboolean {
                               *static_cast<bool*>(done) = true;
                               return FALSE;
                             }),
                             &drawn);
  const guint bound = g_timeout_add(
      250,
      [](gpointer done) -> gboolean {
        *static_cast<bool*>(done) = true;
        return G_SOURCE_REMOVE;
      },
      &waited);
  gtk_widget_show(GTK_WIDGET(window));
  while (!drawn && !waited) gtk_main_iteration_do(TRUE);
  g_signal_handler_disconnect(window, on_draw);
  if (!waited) g_source_remove(bound);
}

// Puts the webview in the open window and starts loading the page.
void fill_main_window() {
  const ApplicationContext& c = *shell->context;

  // The web view's own storage (local storage, HSTS and the like) goes in a
  // folder of its own inside the data directory, never beside the client's
  // files; with no data directory it is kept in memory only. Its web
  // processes run in WebKit's sandbox (bubblewrap, with D-Bus through
  // xdg-dbus-proxy).
  WebKitWebsiteDataManager* storage = nullptr;
  if (auto data = resolve_data_dir(c.identifier)) {
    const auto folder = *data / kWebKitDataFolder;
    if (create_data_dir(folder))
      storage = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "hsts-cache-directory",
                                                folder.c_str(), nullptr);
  }
  if (!storage) storage = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  webkit_web_context_register_uri_scheme(web, std::string(kScheme).c_str(), on_scheme_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        std::string(kScheme).c_str());
  g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);
  shell->web = web;

  // The page's views lie over one another in the window's layers: one
  // normally, two while a fresh page gets ready behind the one shown.
  shell->layers = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->layers));
  gtk_widget_show(GTK_WIDGET(shell->layers));
  shell->view = add_view();
  gtk_widget_grab_focus(GTK_WIDGET(shell->view));
}

}  // namespace

void run_program(Program program) {
  keep_memory_private();
  route_uncaught_exceptions_to_panic();
  if (!log::install_from_environment()) panic("Unable to install global subscriber");
  route_glib_log();

  AssetTable assets = program.assets;
  auto context = build_context_on_thread([assets] { return build_context(assets); });

  gtk::mark_main_thread();
  g_set_prgname(context->identifier.c_str());
  g_set_application_name(context->product_name.c_str());
  // Nothing of the program draws with OpenGL (the webview paints without
  // hardware acceleration): GDK is told not to probe GLX while it opens the
  // display, which would load the system's GL driver (on a machine without a
  // GPU, Mesa's software renderer and LLVM) before the window can appear.
  // Only GDK reads it, at this one call: it is not left for the web processes
  // or for programs the application starts, and a value the person set is
  // kept.
  const bool set_gl = !g_getenv("GDK_GL") && g_setenv("GDK_GL", "disable", FALSE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (set_gl) g_unsetenv("GDK_GL");
  if (!opened) panic("error while running zorvic: the display cannot be opened");

  shell = new Shell{context, std::move(program)};
  // The services, in this order: clipboard, opener, dialogs.
  auto clipboard = std::make_shared<gtk::GtkClipboardService>();
  auto opener = std::make_shared<gtk::GioOpener>();
  auto dialog_backend = std::make_shared<gtk::GtkDialogBackend>();
  auto dialogs = std::make_shared<DialogService>(dialog_backend, gtk::post_to_main);
  shell->app.emplace(context, clipboard, opener, dialogs, gtk::post_to_main);

  open_main_window(*dialog_backend);
  fill_main_window();

  if (shell->program.setup) {
    auto ready = shell->program.setup(*shell->app);
    if (!ready) panic("Failed to setup app: " + ready.error());
  }
  shell->setup_done = true;
  follow_vault();
  // The idle rule's own clock: a vault left alone locks at its timeout, and
  // the page forgets it then, not at its next command.
  g_timeout_add_seconds(1, on_tick, nullptr);

  gtk_main();
  exit_process(0);
}

}  // namespace zorvic::desktop
