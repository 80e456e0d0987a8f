/*
 * Checks logging from its smallest part to the whole: which types can become a Value, how a filter
 * text turns into a threshold for each target, how values are escaped, how a line is laid out, and
 * how events reach their destination. Line tests pass a fixed time, so whole lines can be
 * compared; Logger gets a manual clock and a sink that collects its lines. The last test installs
 * the process-wide destination, which works once per process, so another test in the same program
 * must not install one before it.
 */
#include "zorvic/log.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;
using zorvic::log::Filter;
using zorvic::log::Level;
using zorvic::log::Value;

namespace {

// ---- secrets never reach a log line -------------------------------------------------------

static_assert(!std::is_constructible_v<Value, const zorvic::SecretString&>);
// Lvalue and rvalue are checked apart, since a constructor could accept one and not the other. If
// a secret became convertible, the build would stop here.
static_assert(!std::is_constructible_v<Value, zorvic::SecretString&&>);
static_assert(!std::is_constructible_v<Value, const zorvic::SecretBytes&>);
static_assert(!std::is_constructible_v<Value, const zorvic::Key32&>);
// These two guard the checks above: a Value that nothing could construct would pass them for the
// wrong reason.
static_assert(std::is_constructible_v<Value, std::string_view>);
static_assert(std::is_constructible_v<Value, std::size_t>);

// ---- filter ------------------------------------------------------------------------------

const char* const kProbes[] = {"zorvic_client", "zorvic_client::telemetry", "zorvic_clientx", "zorvic::session"};

struct FilterCase {
  const char* name;
  std::optional<std::string_view> variable;
  // What Filter::parse should say of the text; not looked at when the variable is absent.
  bool parses;
  // The threshold for each of kProbes, in order.
  std::array<Level, 4> levels;
};

// Makes GoogleTest print the case name when a row fails.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

constexpr auto I = Level::info, D = Level::debug, W = Level::warn, E = Level::error, T = Level::trace, O = Level::off;

TEST_P(FilterTable, GivesEachTargetItsLevel) {
  const FilterCase& c = GetParam();
  if (c.variable) { EXPECT_EQ(Filter::parse(*c.variable).ok(), c.parses); }
  // parse reports a bad text as an error, while from_variable still gives a usable filter. The
  // rows that do not parse therefore expect info for every probe.
  const Filter f = Filter::from_variable(c.variable);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f.level_for(kProbes[i]), c.levels[i]) << kProbes[i];
}

// A target covers itself and its children below "::", so zorvic_client=debug reaches
// zorvic_client::telemetry but not zorvic_clientx, which gives D, D, I, I. In longest_target_wins
// the longer target decides for telemetry although the shorter one comes later. Position counts
// between equal targets, where the later one wins.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        FilterCase{"absent", std::nullopt, true, {I, I, I, I}}, FilterCase{"empty", "", true, {I, I, I, I}},
        FilterCase{"bare_level", "debug", true, {D, D, D, D}},
        FilterCase{"level_in_capitals", "WARN", true, {W, W, W, W}},
        FilterCase{"target_covers_its_children_only", "zorvic_client=debug", true, {D, D, I, I}},
        FilterCase{"default_and_child", "warn,zorvic_client::telemetry=trace", true, {W, T, W, W}},
        FilterCase{"longest_target_wins", "zorvic_client::telemetry=debug,zorvic_client=error", true, {E, D, I, I}},
        FilterCase{"later_duplicate_wins", "zorvic_client=error,zorvic_client=debug", true, {D, D, I, I}},
        FilterCase{"bare_target_means_every_level", "zorvic::session", true, {I, I, I, T}},
        FilterCase{"off_silences_a_target", "zorvic_client=off", true, {O, O, I, I}},
        FilterCase{"spaces_and_empty_items", " debug , ,zorvic::session = warn ,", true, {D, D, D, W}},
        FilterCase{"unknown_level", "zorvic_client=loud", false, {I, I, I, I}},
        FilterCase{"no_target", "=debug", false, {I, I, I, I}},
        FilterCase{"two_equals", "zorvic_client=debug=1", false, {I, I, I, I}},
        FilterCase{"space_in_target", "zorvic client=debug", false, {I, I, I, I}},
        FilterCase{"span_syntax", "zorvic_client[send]=debug", false, {I, I, I, I}},
        // One bad directive spoils the whole variable, good ones included.
        FilterCase{"one_bad_of_two", "debug,what is this", false, {I, I, I, I}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Filter, PassesEventsAtOrAboveTheThreshold) {
  // The default lets warn and error through, while off holds back even error for its own target.
  const Filter f = Filter::from_variable("warn,zorvic_client=off");
  EXPECT_FALSE(f.enabled(Level::info, "zorvic::session"));
  EXPECT_TRUE(f.enabled(Level::warn, "zorvic::session"));
  EXPECT_TRUE(f.enabled(Level::error, "zorvic::session"));
  EXPECT_FALSE(f.enabled(Level::error, "zorvic_client"));
  // A Filter made without arguments stands at info.
  EXPECT_FALSE(Filter().enabled(Level::debug, "x"));
  EXPECT_TRUE(Filter().enabled(Level::info, "x"));
}

// ---- colour ------------------------------------------------------------------------------

TEST(Colour, IsOffOnlyForANonEmptyTextNoColor) {
  EXPECT_TRUE(zorvic::log::colour_enabled(std::nullopt));
  EXPECT_TRUE(zorvic::log::colour_enabled(""));
  EXPECT_FALSE(zorvic::log::colour_enabled("1"));
  // The text is not read as a yes or no: "0" turns colour off just as "1" does.
  EXPECT_FALSE(zorvic::log::colour_enabled("0"));
  // These bytes are not valid UTF-8, and such a value leaves colour on, as if the variable were
  // absent.
  EXPECT_TRUE(zorvic::log::colour_enabled("\xff\xfe"));  // not text
}

TEST(Colour, ConfigFromEnvironmentCombinesBoth) {
  auto c = zorvic::log::config_from_environment("yes", "debug");
  EXPECT_FALSE(c.colour);
  EXPECT_EQ(c.filter.default_level(), Level::debug);
  // A filter text that does not parse falls back to info and has no effect on the colour choice.
  c = zorvic::log::config_from_environment(std::nullopt, "nonsense here");
  EXPECT_TRUE(c.colour);
  EXPECT_EQ(c.filter.default_level(), Level::info);
}

// ---- escaping ----------------------------------------------------------------------------

struct EscapeCase {
  const char* name;
  // A view carries its length, so a raw text can hold a NUL byte.
  std::string_view raw;
  std::string_view rendered;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTable : public ::testing::TestWithParam<EscapeCase> {};

// Goes through render(), which adds the quotes as well as the escapes.
TEST_P(EscapeTable, KeepsOneEventOnOneLine) { EXPECT_EQ(Value(GetParam().raw).render(), GetParam().rendered); }

// The NUL case gives its length, 4, because a view made from a plain literal would end at the NUL.
// The bytes c2 85 are U+0085 and e2 80 a8 are U+2028, which some readers treat as line ends, so
// they are escaped. A byte that is not UTF-8 becomes U+FFFD, the bytes ef bf bd, while other
// characters, the no-break space c2 a0 included, stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Values, EscapeTable,
    ::testing::Values(EscapeCase{"plain", "idle", R"("idle")"},
                      EscapeCase{"newline_and_return", "a\nb\r\nc", R"("a\nb\r\nc")"},
                      EscapeCase{"tab", "a\tb", R"("a\tb")"},
                      EscapeCase{"quote_and_backslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
                      EscapeCase{"terminal_escape", "\x1b[31mred", R"("\u{1b}[31mred")"},
                      EscapeCase{"nul_and_del", std::string_view("a\0b\x7f", 4), R"("a\u{0}b\u{7f}")"},
                      EscapeCase{"c1_next_line", "a\xc2\x85z", R"("a\u{85}z")"},
                      EscapeCase{"line_separator", "a\xe2\x80\xa8z\xe2\x80\xa9", R"("a\u{2028}z\u{2029}")"},
                      EscapeCase{"not_utf8", "a\xff", "\"a\xef\xbf\xbd\""},
                      EscapeCase{"unicode_kept", "é€😀\xc2\xa0", "\"é€😀\xc2\xa0\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Escape, NumbersAndBooleansAreBare) {
  EXPECT_EQ(Value(42).render(), "42");
  EXPECT_EQ(Value(-7L).render(), "-7");
  // The largest 64-bit value would come out wrong if it passed through a signed integer or a
  // double.
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}).render(), "18446744073709551615");
  EXPECT_EQ(Value(0.25).render(), "0.25");
  EXPECT_EQ(Value(true).render(), "true");
  // text() gives the string as it was passed in; quoting and escaping belong to render().
  EXPECT_EQ(Value(std::string("x\ny")).text(), "x\ny");
}

// ---- line format -------------------------------------------------------------------------

zorvic::WallTime at(std::int64_t secs, std::int64_t nanos) {
  // Both parts count from the Unix epoch, so at(0, 0) prints as the start of 1970.
  return zorvic::WallTime(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos));
}

constexpr std::int64_t kDec16 = 1797398230;  // 2026-12-16T05:17:10Z

TEST(Line, HasTimeLevelTargetMessageAndFields) {
  // The fraction is cut to microseconds, not rounded: 123456789ns prints as .123456, where
  // rounding would give .123457. The level is padded on the left to five characters, hence the two
  // spaces before INFO.
  EXPECT_EQ(zorvic::log::format_line(at(kDec16, 123456789), Level::info, "zorvic::session", "vault locked",
                                     {{"reason", "idle"}}, false),
            "2026-12-16T05:17:10.123456Z  INFO zorvic::session: vault locked reason=\"idle\"\n");
  EXPECT_EQ(zorvic::log::format_line(at(0, 0), Level::error, "t", "m", {}, false),
            "1970-01-01T00:00:00.000000Z ERROR t: m\n");
  // A string field is quoted and escaped, while the number 20 stands bare.
  EXPECT_EQ(zorvic::log::format_line(at(kDec16, 0), Level::warn, "zorvic_client",
                                     "could not send usage reports; dropping them",
                                     {{"error", "server said \"no\""}, {"events", 20}}, false),
            "2026-12-16T05:17:10.000000Z  WARN zorvic_client: could not send usage reports; dropping them "
            "error=\"server said \\\"no\\\"\" events=20\n");
}

TEST(Line, EscapesTheMessageWithoutQuotingIt) {
  const std::string line =
      zorvic::log::format_line(at(kDec16, 0), Level::debug, "t", "two\nlines \"quoted\"", {}, false);
  // The line break must be escaped to keep the event on one line. The quotes can stay, since the
  // message has none around it that they could end.
  EXPECT_EQ(line, "2026-12-16T05:17:10.000000Z DEBUG t: two\\nlines \"quoted\"\n");
}

std::string strip_ansi(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
      // The inner loop stops on the 'm' that ends a colour code, and the for loop's own step then
      // passes over it.
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

TEST(Line, ColourOnlyAddsEscapes) {
  const auto coloured = zorvic::log::format_line(at(kDec16, 5000), Level::warn, "a::b", "msg", {{"k", 1}}, true);
  const auto plain = zorvic::log::format_line(at(kDec16, 5000), Level::warn, "a::b", "msg", {{"k", 1}}, false);
  // The padding space comes after the colour code, so it belongs to the coloured part.
  EXPECT_NE(coloured.find("\x1b[33m WARN"), std::string::npos);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // With the codes removed the two lines must match byte for byte, so colour changes neither
  // spacing nor text.
  EXPECT_EQ(strip_ansi(coloured), plain);
}

TEST(Logger, FiltersAndStampsWithItsClock) {
  // Rounding these nanoseconds would carry into the next second; the line below must still show
  // 10.999999.
  auto clock = std::make_shared<zorvic::ManualClock>(zorvic::MonoTime{}, at(kDec16, 999'999'999));
  std::vector<std::string> lines;
  zorvic::log::Logger logger(
      {Filter::from_variable("zorvic_client=debug"), false, [&](std::string_view l) { lines.emplace_back(l); }, clock});
  // The directive names zorvic_client alone, so this target stays at the default info and its
  // debug event is dropped. The next one is a child of zorvic_client and passes.
  logger.write(Level::debug, "zorvic::session", "dropped", {});
  logger.write(Level::debug, "zorvic_client::telemetry", "kept", {{"n", 1}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2026-12-16T05:17:10.999999Z DEBUG zorvic_client::telemetry: kept n=1\n");
}

// ---- the process-wide destination ----------------------------------------------------------

TEST(Global, CaptureTakesEveryEventAndNests) {
  zorvic::log::ScopedCapture outer;
  // The capture receives a trace event too, though a default filter would hold it back.
  ZLOG_TRACE("zorvic_client", "first");
  {
    zorvic::log::ScopedCapture inner;
    ZLOG_WARN("zorvic_client", "clipboard could not be read; clearing it without looking", {{"error", "no display"}});
    ASSERT_EQ(inner.events().size(), 1u);
    const auto e = inner.with_message("clipboard could not be read; clearing it without looking");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].level, Level::warn);
    EXPECT_EQ(e[0].target, "zorvic_client");
    // A captured field holds the bare text, without the quotes a rendered line would have.
    EXPECT_EQ(e[0].field("error"), "no display");
    EXPECT_EQ(e[0].field("missing"), std::nullopt);
  }
  zorvic::log::info("zorvic_client", "second", {{"events", 3}});
  const auto events = outer.events();
  // The warning went to the inner capture alone, so the outer one holds the events from before and
  // after it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "first");
  EXPECT_EQ(events[1].field("events"), "3");
}

TEST(Global, InstallsOnceAndFiltersBeforeEvaluatingFields) {
  // The sink can be called after this test has returned, so it shares ownership of the vector
  // instead of referring to a local.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto r = zorvic::log::install(
      {Filter(Level::info), false, [lines](std::string_view l) { lines->emplace_back(l); }, nullptr});
  ASSERT_TRUE(r.ok()) << r.error();
  // A second install is refused, and the events below still reach the first sink.
  EXPECT_FALSE(zorvic::log::install({}).ok());

  int evaluated = 0;
  auto costly = [&] { return ++evaluated; };
  // The macro asks the filter before it evaluates its arguments, so costly() does not run for an
  // event that is held back.
  ZLOG_DEBUG("zorvic::session", "not shown", {{"n", costly()}});
  EXPECT_EQ(evaluated, 0);
  ZLOG_INFO("zorvic::session", "shown", {{"n", costly()}});
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(lines->size(), 1u);
  // The test supplies no clock, so the time at the start of the line is unknown and just the end
  // is compared.
  EXPECT_TRUE(lines->back().ends_with(" INFO zorvic::session: shown n=1\n")) << lines->back();

  {
    zorvic::log::ScopedCapture capture;
    ZLOG_ERROR("zorvic::session", "captured, not written");
    EXPECT_EQ(capture.events().size(), 1u);
  }
  // The captured error did not reach the installed sink as well.
  EXPECT_EQ(lines->size(), 1u);
}

}  // namespace
