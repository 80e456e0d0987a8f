#include "page_channel.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "main_thread.hpp"
#include "zorvic/desktop/answer_deflate.hpp"
#include "zorvic/desktop/packed_bytes.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::desktop {
namespace {

// Numbers in wiping memory, lent to JavaScript as the buffer of a typed array
// (which owns it until JavaScript's collector lets it go).
using WipedNumbers = std::vector<double, WipingAllocator<double>>;

JSCValue* typed_numbers(JSCContext* context, WipedNumbers* numbers) {
  JSCValue* buffer = jsc_value_new_array_buffer(
      context, numbers->data(), numbers->size() * sizeof(double),
      [](gpointer p) { delete static_cast<WipedNumbers*>(p); }, numbers);
  JSCValue* typed = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_FLOAT64, 0, -1);
  g_object_unref(buffer);
  return typed;
}

// Calls the engine's own function `name` of `object` with one argument and
// answers whether it gave true. The channel's JavaScript context is this
// process's own, with the engine's functions as they come: no page runs in it.
bool engine_says(JSCValue* object, const char* name, JSCValue* argument) {
  JSCValue* result = jsc_value_object_invoke_method(object, name, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  const bool yes = result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(jsc_value_get_context(object));
  return yes;
}

// The message as WebKit gives it: an object of the channel's JavaScript
// context.
class JscMessage final : public MessageParts {
 public:
  explicit JscMessage(JSCValue* value) : value_(value), context_(jsc_value_get_context(value)) {}

  bool text(std::string_view name, std::size_t max_bytes, SecretString& out) override {
    JSCValue* v = member(name);
    bool ok = v && jsc_value_is_string(v);
    if (ok) {
      // Its length first (UTF-16 units: each is one to three bytes of
      // UTF-8), so that a long text is never copied.
      JSCValue* length = jsc_value_object_get_property(v, "length");
      ok = length && jsc_value_is_number(length) && jsc_value_to_double(length) <= static_cast<double>(max_bytes);
      if (length) g_object_unref(length);
    }
    if (ok) {
      // The copy JavaScriptCore hands out is wiped before it is freed.
      GBytes* bytes = jsc_value_to_string_as_bytes(v);
      gsize size = 0;
      auto* data = static_cast<char*>(const_cast<gpointer>(g_bytes_get_data(bytes, &size)));
      ok = size <= max_bytes;
      if (ok) out = SecretString(std::string_view(data ? data : "", data ? size : 0));
      if (data) wipe(data, size);
      g_bytes_unref(bytes);
    }
    if (v) g_object_unref(v);
    return ok;
  }

  std::optional<double> number(std::string_view name) override {
    JSCValue* v = member(name);
    std::optional<double> out;
    if (v && jsc_value_is_number(v)) out = jsc_value_to_double(v);
    if (v) g_object_unref(v);
    return out;
  }

  std::optional<double> length(std::string_view name) override {
    JSCValue* v = member(name);
    std::optional<double> out;
    if (v && jsc_value_is_array(v)) out = number_of(v, "length");
    if (v) g_object_unref(v);
    return out;
  }

  bool numbers(std::string_view name, std::size_t count,
               const std::function<bool(std::span<const double>)>& take) override {
    JSCValue* array = member(name);
    bool ok = array && jsc_value_is_array(array);
    // Each element in turn, stopping at the first that fails: a hole first
    // (a sparse array of any length stops there), then anything but a whole
    // number. Nothing is allocated for the numbers before both have passed.
    if (ok) {
      JSCValue* undefined = jsc_value_new_undefined(context_);
      ok = !engine_says(array, "includes", undefined);
      g_object_unref(undefined);
    }
    if (ok) {
      JSCValue* number = jsc_context_get_value(context_, "Number");
      JSCValue* is_whole = jsc_value_object_get_property(number, "isSafeInteger");
      ok = engine_says(array, "every", is_whole);
      g_object_unref(is_whole);
      g_object_unref(number);
    }
    if (ok && count == 0) ok = take({});
    else if (ok) {
      auto* held = new WipedNumbers(count);
      JSCValue* typed = typed_numbers(context_, held);
      JSCValue* copied = jsc_value_object_invoke_method(typed, "set", JSC_TYPE_VALUE, array, G_TYPE_NONE);
      if (copied) g_object_unref(copied);
      jsc_context_clear_exception(context_);
      ok = take(std::span<const double>(held->data(), held->size()));
      wipe(held->data(), held->size() * sizeof(double));
      g_object_unref(typed);
      // The page's own numbers in this process's heap, zeroed.
      JSCValue* zero = jsc_value_new_number(context_, 0);
      JSCValue* zeroed = jsc_value_object_invoke_method(array, "fill", JSC_TYPE_VALUE, zero, G_TYPE_NONE);
      if (zeroed) g_object_unref(zeroed);
      g_object_unref(zero);
    }
    if (array) g_object_unref(array);
    return ok;
  }

 private:
  JSCValue* member(std::string_view name) const {
    return jsc_value_object_get_property(value_, std::string(name).c_str());
  }
  static std::optional<double> number_of(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::optional<double> out;
    if (v && jsc_value_is_number(v)) out = jsc_value_to_double(v);
    if (v) g_object_unref(v);
    return out;
  }

  JSCValue* value_;
  JSCContext* context_;
};

// The pending reply of one call, with the JavaScript context the answer is
// made in and its view's count of calls. Used and released only on the main
// thread; `answer_once` sees to it that it delivers exactly one answer.
struct PendingReply {
  JSCContext* context;
  WebKitScriptMessageReply* reply;
  std::shared_ptr<CallCount> calls;

  PendingReply(JSCContext* c, WebKitScriptMessageReply* r, std::shared_ptr<CallCount> count)
      : context(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)), calls(std::move(count)) {
    ++calls->waiting;
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void set(JSCValue* object, const char* name, JSCValue* member) {
    jsc_value_object_set_property(object, name, member);
    g_object_unref(member);
  }

  void deliver(Answer a) {
    if (!reply) return;
    --calls->waiting;
    ++calls->answered;
    JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
    set(envelope, "ok", jsc_value_new_boolean(context, a.ok));
    set(envelope, "json", jsc_value_new_boolean(context, a.is_json));
    // A long answer goes deflated (see answer_deflate.hpp), "deflated"
    // giving its length before, which the page checks after inflating.
    if (a.payload.size() >= kDeflateAnswersFrom) {
      if (auto deflated = deflate_raw(a.payload.bytes())) {
        set(envelope, "deflated", jsc_value_new_number(context, static_cast<double>(a.payload.size())));
        a.payload = std::move(*deflated);
      }
    }
    // The answer's bytes, packed into numbers in wiping memory, become a
    // plain array of the engine's (a text made of the answer would stay in
    // this process's JavaScript heap, unwiped); that array is zeroed as soon
    // as the reply has gone.
    JSCValue* payload = nullptr;
    if (a.payload.size() == 0) {
      payload = jsc_value_new_array(context, G_TYPE_NONE);
    } else {
      auto* packed = new WipedNumbers(packed_count(a.payload.size()));
      pack_bytes(a.payload.bytes(), *packed);
      JSCValue* typed = typed_numbers(context, packed);
      JSCValue* array_type = jsc_context_get_value(context, "Array");
      payload = jsc_value_object_invoke_method(array_type, "from", JSC_TYPE_VALUE, typed, G_TYPE_NONE);
      wipe(packed->data(), packed->size() * sizeof(double));
      g_object_unref(array_type);
      g_object_unref(typed);
    }
    set(envelope, "size", jsc_value_new_number(context, static_cast<double>(a.payload.size())));
    jsc_value_object_set_property(envelope, "payload", payload);
    webkit_script_message_reply_return_value(reply, envelope);
    JSCValue* zero = jsc_value_new_number(context, 0);
    JSCValue* zeroed = jsc_value_object_invoke_method(payload, "fill", JSC_TYPE_VALUE, zero, G_TYPE_NONE);
    if (zeroed) g_object_unref(zeroed);
    g_object_unref(zero);
    g_object_unref(payload);
    g_object_unref(envelope);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

// What one view's channel answers with.
struct Listener {
  WebKitWebView* view;
  std::shared_ptr<const ApplicationContext> context;
  CommandHandler dispatch;
  std::shared_ptr<CallCount> calls = std::make_shared<CallCount>();
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  const char* uri = webkit_web_view_get_uri(listener->view);
  IncomingMessage m;
  if (jsc_value_is_object(value)) {
    JscMessage parts(value);
    m = read_message(uri ? uri : "", parts, listener->context->invoke_token);
  }
  // The message itself is not kept: only its context, to answer in.
  auto pending = std::make_shared<PendingReply>(jsc_value_get_context(value), reply, listener->calls);
  AnswerSink sink = answer_once([pending](Answer a) { pending->deliver(std::move(a)); });
  handle_message(std::move(m), listener->context->invoke_token, listener->dispatch, std::move(sink), gtk::post_to_main);
  return TRUE;
}

}  // namespace

std::shared_ptr<const CallCount> listen_on_channel(WebKitUserContentManager* content, WebKitWebView* view,
                                                   std::shared_ptr<const ApplicationContext> context,
                                                   CommandHandler dispatch) {
  const std::string channel(kChannelName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
  auto* listener = new Listener{view, std::move(context), std::move(dispatch)};
  std::shared_ptr<const CallCount> calls = listener->calls;
  g_signal_connect_data(
      content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_script_message), listener,
      [](gpointer p, GClosure*) { delete static_cast<Listener*>(p); }, GConnectFlags(0));
  return calls;
}

}  // namespace zorvic::desktop
