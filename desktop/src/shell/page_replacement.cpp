#include "page_replacement.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "zorvic/crypto/primitives.hpp"
#include "zorvic/log.hpp"

namespace zorvic::desktop {
namespace {

constexpr guint kCheckMs = 400;
// Input this recent may still be on its way to the page.
constexpr std::chrono::seconds kQuiet{1};
// A comparison that kept the page is made again when something has happened
// since (input, an answer to either page), or after this long.
constexpr std::chrono::seconds kCompareAgainAfter{5};
// A notice, or where the focus is, longer than this is not carried.
constexpr std::size_t kMaxCarriedBytes = 4096;

constexpr char kLogTarget[] = "zorvic_desktop::page";
// The shell's own world in the page: the page's scripts cannot see or change
// what runs there.
constexpr char kShellWorld[] = "zorvic-shell";

// What a page shows the person, as one text: nothing while it is still
// loading; else a line of its visible fields in order (each "-" when empty,
// "*" when a passphrase box holds text, else a digest of its text with the
// comparison's salt), then the texts drawn, a line each, leaving out what is
// transparent or hidden.
constexpr char kLookScript[] =
    "if (document.readyState !== 'complete' || !document.body) return '';"
    " const shown = (e) => e.getClientRects().length > 0 && e.checkVisibility({ opacityProperty: true,"
    " visibilityProperty: true, checkOpacity: true, checkVisibilityCSS: true });"
    " const encoder = new TextEncoder();"
    " const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');"
    " const fields = [];"
    " for (const f of document.querySelectorAll('input, textarea')) {"
    " if (f.type === 'checkbox' || f.type === 'radio' || f.type === 'hidden' || !shown(f)) continue;"
    " const passphrase = f.type === 'password' || /password/.test(f.autocomplete || '');"
    " let held = '-';"
    " if (f.value !== '') held = passphrase ? '*'"
    " : hex(await crypto.subtle.digest('SHA-256', encoder.encode(salt + '\\n' + f.value)));"
    " fields.push((f.id || '') + '=' + held); }"
    " const texts = []; const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
    " for (let n = walk.nextNode(); n; n = walk.nextNode()) {"
    " const t = n.data.trim(); if (t && n.parentElement && shown(n.parentElement)) texts.push(t); }"
    " return fields.join(' ') + '\\n' + texts.join('\\n');";
// The notice the page shows of its own, as JSON ("" for none).
constexpr char kNoticeShownScript[] =
    "const n = typeof window.__zorvicNoticeShown === 'function' ? window.__zorvicNoticeShown() : null;"
    " return n == null ? '' : JSON.stringify(n);";
constexpr char kShowNoticeScript[] =
    "if (typeof window.__zorvicShowNotice === 'function')"
    " window.__zorvicShowNotice(notice === '' ? null : JSON.parse(notice)); return true;";
// Where the keyboard focus is in a page, as JSON ("" for nowhere in
// particular): the focused element's id and, in a text field, the caret or
// selection. Run in the shell's world.
constexpr char kFocusedScript[] =
    "const e = document.activeElement;"
    " if (!e || e === document.body || e === document.documentElement || !e.id) return '';"
    " const at = { id: e.id };"
    " if (typeof e.selectionStart === 'number') {"
    " at.start = e.selectionStart; at.end = e.selectionEnd; at.direction = e.selectionDirection; }"
    " return JSON.stringify(at);";
// Puts the focus where kFocusedScript found it in the other page, when this
// page has the same element; else leaves this page's own.
constexpr char kFocusScript[] =
    "if (focused === '') return true;"
    " const at = JSON.parse(focused); const e = document.getElementById(at.id);"
    " if (!e || typeof e.focus !== 'function') return true;"
    " e.focus();"
    " if (document.activeElement === e && typeof at.start === 'number' && typeof e.selectionStart === 'number') {"
    " try { e.setSelectionRange(at.start, at.end, at.direction); } catch (_) {} }"
    " return true;";

// Runs `body` as an async function in `view` (in `world`, or the page's own
// when null), with the text argument `name` when one is named, and hands the
// text it answers to `done` (nothing when it failed or answered something
// else).
void run_in_page(WebKitWebView* view, const char* body, const char* world, const char* name, const std::string& value,
                 std::function<void(std::optional<std::string>)> done) {
  GVariant* args = nullptr;
  if (name) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(value.c_str()));
    args = g_variant_builder_end(&builder);
  }
  webkit_web_view_call_async_javascript_function(
      view, body, -1, args, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        std::optional<std::string> text;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value && jsc_value_is_string(value)) {
          char* s = jsc_value_to_string(value);
          text.emplace(s);
          g_free(s);
        }
        if (value) g_object_unref(value);
        (*done)(std::move(text));
      },
      new std::function<void(std::optional<std::string>)>(std::move(done)));
}

std::string fresh_salt() {
  std::array<std::uint8_t, 16> bytes{};
  crypto::random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

struct PageReplacement::Comparison {
  PageReplacement* self;
  Moment at;
  WebKitWebView* next;
  std::string salt = fresh_salt();
  std::optional<std::string> shown_look, next_look;
  int looks = 0;
};

PageReplacement::PageReplacement(Parts parts) : parts_(std::move(parts)) {}

void PageReplacement::start() {
  drop();
  next_ = parts_.views.add_behind();
  timer_ = g_timeout_add(kCheckMs, on_check, this);
}

void PageReplacement::drop() {
  ++round_;
  asking_ = false;
  kept_.reset();
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  if (next_) parts_.views.remove(next_);
  next_ = nullptr;
}

gboolean PageReplacement::on_check(gpointer self) {
  auto* r = static_cast<PageReplacement*>(self);
  if (!r->parts_.wanted()) {
    r->timer_ = 0;  // this source ends with the answer below
    r->drop();
    return G_SOURCE_REMOVE;
  }
  r->check();
  return G_SOURCE_CONTINUE;
}

PageReplacement::Moment PageReplacement::now() const {
  WebKitWebView* shown = parts_.views.shown();
  return Moment{round_, shown, parts_.input.count(), parts_.views.calls(shown).answered,
                next_ ? parts_.views.calls(next_).answered : 0};
}

bool PageReplacement::still(const Moment& m) const {
  const Moment n = now();
  return n.round == m.round && n.shown == m.shown && n.inputs == m.inputs && n.shown_answered == m.shown_answered &&
         n.next_answered == m.next_answered && parts_.views.calls(n.shown).waiting == 0 &&
         parts_.views.calls(next_).waiting == 0 && parts_.wanted();
}

void PageReplacement::check() {
  if (!next_ || asking_ || webkit_web_view_is_loading(next_)) return;
  WebKitWebView* shown = parts_.views.shown();
  if (parts_.views.calls(shown).waiting > 0 || parts_.views.calls(next_).waiting > 0 || !parts_.input.quiet_for(kQuiet))
    return;
  if (kept_) {
    const Moment m = now();
    const bool happened = m.inputs != kept_->inputs || m.shown_answered != kept_->shown_answered ||
                          m.next_answered != kept_->next_answered;
    if (!happened && parts_.clock->mono_now() - kept_at_ < kCompareAgainAfter) return;
  }
  compare();
}

void PageReplacement::compare() {
  asking_ = true;
  auto c = std::make_shared<Comparison>(Comparison{this, now(), next_});
  run_in_page(c->at.shown, kNoticeShownScript, nullptr, nullptr, "", [c](std::optional<std::string> notice) {
    PageReplacement& self = *c->self;
    if (c->at.round != self.round_) return;
    if (!self.still(c->at)) {
      self.asking_ = false;
      return;
    }
    // A page without the hook, or a notice too long to be one, carries none.
    std::string carried = notice && notice->size() <= kMaxCarriedBytes ? *notice : "";
    run_in_page(c->next, kShowNoticeScript, nullptr, "notice", carried,
                [c](std::optional<std::string>) { c->self->carry_focus(c); });
  });
}

// The fresh page takes over where the keyboard focus is: a person who has
// tabbed to a button, or clicked into a box and paused before typing, goes
// on where they were. The page is unseen until it takes the old one's place;
// input meanwhile voids the comparison, and the next one carries the focus
// again.
void PageReplacement::carry_focus(std::shared_ptr<Comparison> c) {
  if (c->at.round != round_) return;
  run_in_page(c->at.shown, kFocusedScript, kShellWorld, nullptr, "", [c](std::optional<std::string> focused) {
    if (c->at.round != c->self->round_) return;
    std::string carried = focused && focused->size() <= kMaxCarriedBytes ? *focused : "";
    run_in_page(c->next, kFocusScript, kShellWorld, "focused", carried,
                [c](std::optional<std::string>) { c->self->ask_looks(c); });
  });
}

void PageReplacement::ask_looks(std::shared_ptr<Comparison> c) {
  if (c->at.round != round_) return;
  for (bool shown : {true, false}) {
    run_in_page(shown ? c->at.shown : c->next, kLookScript, kShellWorld, "salt", c->salt,
                [c, shown](std::optional<std::string> look) {
                  (shown ? c->shown_look : c->next_look) = std::move(look);
                  if (++c->looks == 2) c->self->decide(*c);
                });
  }
}

void PageReplacement::decide(const Comparison& c) {
  if (c.at.round != round_) return;
  asking_ = false;
  const bool same = c.shown_look && c.next_look && !c.shown_look->empty() && *c.shown_look == *c.next_look;
  if (!still(c.at)) return;
  if (!same) {
    kept_ = c.at;
    kept_at_ = parts_.clock->mono_now();
    log::debug(kLogTarget, "the page shown stays: it shows what a fresh page does not");
    return;
  }
  // Not from inside a view's own callback: destroying the view shown there
  // pulls WebKit's state from under the call still running.
  auto* data = new std::pair<PageReplacement*, Moment>(this, c.at);
  g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<std::pair<PageReplacement*, Moment>> d(static_cast<std::pair<PageReplacement*, Moment>*>(p));
        PageReplacement& self = *d->first;
        if (d->second.round != self.round_ || !self.still(d->second)) return G_SOURCE_REMOVE;
        WebKitWebView* next = std::exchange(self.next_, nullptr);
        self.drop();
        self.parts_.views.bring_forward(next);
        log::info(kLogTarget, "a fresh page took the place of the one shown");
        return G_SOURCE_REMOVE;
      },
      data);
}

}  // namespace zorvic::desktop
