// The basic URL parser (no base URL, no state override), the serialiser and
// the few setters callers use.
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "internal.hpp"
#include "zorvic/text.hpp"

namespace zorvic::url {

using detail::EncodeSet;
using detail::Text;

// Parses a URL in one pass over cleaned input, with a state machine that handles one byte per
// step, and keeps the result as separate parts plus a ready-made href. Parser::run strips and
// repairs the input, step fills the parts, and parse joins the path segments and builds the href.
// A state hands a byte on to the next state by moving the position back before the loop advances
// it. The setters change one part and rebuild the href, so the two stay in agreement.
std::string_view message(ParseError error) noexcept {
  switch (error) {
    case ParseError::empty_host: return "empty host";
    case ParseError::idna_error: return "invalid international domain name";
    case ParseError::invalid_port: return "invalid port number";
    case ParseError::invalid_ipv4_address: return "invalid IPv4 address";
    case ParseError::invalid_ipv6_address: return "invalid IPv6 address";
    case ParseError::invalid_domain_character: return "invalid domain character";
    case ParseError::relative_url_without_base: return "relative URL without a base";
    case ParseError::relative_url_with_cannot_be_a_base_base: return "relative URL with a cannot-be-a-base base";
    case ParseError::set_host_on_cannot_be_a_base_url: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case ParseError::overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

// "file" is special but has no default port, so a special scheme does not imply a value here.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

bool is_special_scheme(std::string_view s) noexcept {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The path keeps its escapes undecoded, so the escaped spellings of a dot have to be recognised as
// well.
bool is_single_dot(std::string_view s) noexcept { return s == "." || text::equals_ascii_case_insensitive(s, "%2e"); }

bool is_double_dot(std::string_view s) noexcept {
  return s == ".." || text::equals_ascii_case_insensitive(s, ".%2e") ||
         text::equals_ascii_case_insensitive(s, "%2e.") || text::equals_ascii_case_insensitive(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The limit applies to the raw input and again to the finished href, since escaping can triple the
// length.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The state machine, one state per step of the standard's basic URL parser.
class Parser {
 public:
  static Result<Url, ParseError> run(std::string_view raw);

 private:
  enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };
  // Lies outside the byte range, so a zero byte in the input is not taken for the end.
  static constexpr int kEof = -1;

  explicit Parser(Text input) : input_(std::move(input)) {}
  Result<Url, ParseError> parse();
  // Handles one byte, or kEof, in the current state. An empty result means "go on"; an error ends
  // the parse.
  std::optional<ParseError> step(int c);
  std::optional<ParseError> set_host(std::string_view text);
  // Looks at the byte after the current one without consuming it.
  bool remaining_starts_with(char c) const noexcept {
    auto next = static_cast<std::size_t>(ptr_ + 1);
    return next < input_.size() && input_[next] == c;
  }
  bool is_slash(int c) const noexcept { return c == '/' || (special_ && c == '\\'); }
  void shorten_path();
  static void append_encoded(Text& out, int c, EncodeSet set) {
    const char b = static_cast<char>(c);
    detail::percent_encode_append(out, std::string_view(&b, 1), set);
  }
  // "?" and "#" open the query and the fragment wherever they may appear.
  bool begin_query_or_fragment(int c) noexcept {
    if (c == '?') {
      // The flag is separate from the text so that an empty query survives: "a:b?" keeps its "?".
      url_.has_query_ = true;
      state_ = State::query;
    } else if (c == '#') {
      url_.has_fragment_ = true;
      state_ = State::fragment;
    } else {
      return false;
    }
    return true;
  }
  // The file states: either slash leads on, anything else starts the path.
  void slash_or_path(int c, State next) noexcept {
    if (c == '/' || c == '\\') {
      state_ = next;
    } else {
      state_ = State::path;
      // Undoes the coming advance, so the path state sees this same byte.
      --ptr_;
    }
  }

  Text input_;
  // Index of the byte being handled. It is signed because states subtract from it, and parse adds
  // one after each step that is not the last.
  std::ptrdiff_t ptr_ = 0;
  State state_ = State::scheme_start;
  // Text of the token being read. States empty it before moving on, except when file_host leaves a
  // drive letter for the path state.
  Text buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  // While set, a ":" belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  // Set by the first ":" in the credentials; later ones are part of the password.
  bool password_token_seen_ = false;

  Url url_;
  // Path segments without their slashes, kept apart so that ".." can remove the last one.
  std::vector<Text, WipingAllocator<Text>> segments_;
};

Result<Url, ParseError> Url::parse(std::string_view input) { return Parser::run(input); }

Result<Url, ParseError> Parser::run(std::string_view raw) {
  if (raw.size() > kMaxLength) return Err(ParseError::overflow);
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  Text stripped;
  stripped.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    // Tabs and line breaks are dropped wherever they occur, even inside the scheme, so no state
    // has to expect them.
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') stripped.push_back(raw[i]);
  }
  Parser parser(detail::well_formed(stripped));
  return parser.parse();
}

Result<Url, ParseError> Parser::parse() {
  for (;;) {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    int c = ptr_ < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(ptr_)]) : kEof;
    if (auto error = step(c)) return Err(*error);
    if (ptr_ >= size) break;
    ++ptr_;
  }

  Url& u = url_;
  if (!u.opaque_path_) {
    for (const Text& segment : segments_) {
      u.path_.push_back('/');
      u.path_ += segment;
    }
    // Without a host, a path that starts with "//" would be read back as an authority. "a:/.//b"
    // has the segments "" and "b", so the href needs "/." before "//b".
    u.dot_before_path_ = u.host_kind_ == HostKind::none && segments_.size() > 1 && segments_.front().empty();
  }
  u.rebuild_href();
  if (u.href_.size() > kMaxLength) return Err(ParseError::overflow);
  return std::move(url_);
}

std::optional<ParseError> Parser::set_host(std::string_view text) {
  // Non-special schemes get the opaque host rules. On an error the host fields stay untouched.
  auto host = detail::parse_host(text, !special_);
  if (!host) return host.error();
  url_.host_kind_ = host->kind;
  url_.host_ = std::move(host->text);
  url_.ipv4_ = host->ipv4;
  url_.ipv6_ = host->ipv6;
  return std::nullopt;
}

void Parser::shorten_path() {
  if (url_.scheme_ == "file" && segments_.size() == 1 && is_normalized_windows_drive_letter(segments_.front())) {
    return;
  }
  if (!segments_.empty()) segments_.pop_back();
}

std::optional<ParseError> Parser::step(int c) {
  Url& u = url_;
  switch (state_) {
    case State::scheme_start:
      if (c != kEof && detail::is_ascii_alpha(static_cast<unsigned char>(c))) {
        // Lower-cases the letter, so the scheme comparisons later on can be exact.
        buffer_.push_back(static_cast<char>(c | 0x20));
        state_ = State::scheme;
        return std::nullopt;
      }
      // Without a base URL, "no scheme" is the end.
      return ParseError::relative_url_without_base;

    case State::scheme:
      if (c != kEof && (detail::is_ascii_alpha(static_cast<unsigned char>(c)) ||
                        detail::is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
        buffer_.push_back(static_cast<char>(detail::is_ascii_alpha(static_cast<unsigned char>(c)) ? (c | 0x20) : c));
        return std::nullopt;
      }
      if (c != ':') return ParseError::relative_url_without_base;
      u.scheme_ = std::move(buffer_);
      // A moved-from string has an unspecified value, so it is cleared before the next state
      // appends to it.
      buffer_.clear();
      special_ = is_special_scheme(u.scheme_);
      if (u.scheme_ == "file") {
        state_ = State::file;
      } else if (special_) {
        state_ = State::special_authority_slashes;
      } else if (remaining_starts_with('/')) {
        state_ = State::path_or_authority;
        // Consumes the slash just seen, so path_or_authority starts at the byte after it.
        ++ptr_;
      } else {
        // With no slash after the colon, as in "mailto:x", the path is one plain string and
        // segments_ stays unused.
        u.opaque_path_ = true;
        state_ = State::opaque_path;
      }
      return std::nullopt;

    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining_starts_with('/')) {
        ++ptr_;
      } else {
        --ptr_;
      }
      return std::nullopt;

    case State::special_authority_ignore_slashes:
      // Any number of slashes of either kind is skipped before the authority.
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --ptr_;
      }
      return std::nullopt;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        // The one slash is already consumed, so the path state must start at this byte.
        --ptr_;
      }
      return std::nullopt;

    case State::authority:
      if (c == '@') {
        // An earlier "@" turned out to be part of the credentials, so it is put back in escaped
        // form: "a@b@c" gives the user name "a%40b" and the host "c".
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          // The userinfo set leaves "%" alone, so the "%40" above and escapes in the input are not
          // escaped twice.
          append_encoded(password_token_seen_ ? u.password_ : u.username_, static_cast<unsigned char>(b),
                         EncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        if (at_sign_seen_ && buffer_.empty()) return ParseError::empty_host;
        ptr_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return std::nullopt;

    case State::host:
      if (c == ':' && !inside_brackets_) {
        // A port needs a host before it, whatever the scheme.
        if (buffer_.empty()) return ParseError::empty_host;
        if (auto error = set_host(buffer_)) return error;
        buffer_.clear();
        state_ = State::port;
      } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        --ptr_;
        if (special_ && buffer_.empty()) return ParseError::empty_host;
        if (auto error = set_host(buffer_)) return error;
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      }
      return std::nullopt;

    case State::port:
      if (c != kEof && detail::is_ascii_digit(static_cast<unsigned char>(c))) {
        buffer_.push_back(static_cast<char>(c));
        return std::nullopt;
      }
      if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Checked after each digit, so a long run of digits cannot overflow the 32-bit value.
            // Leading zeros are harmless.
            if (port > 65535) return ParseError::invalid_port;
          }
          auto value = static_cast<std::uint16_t>(port);
          if (default_port(u.scheme_) == value) {
            u.port_.reset();
          } else {
            u.port_ = value;
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        --ptr_;
        return std::nullopt;
      }
      return ParseError::invalid_port;

    case State::file:
      u.host_kind_ = HostKind::empty;
      u.host_.clear();
      slash_or_path(c, State::file_slash);
      return std::nullopt;

    case State::file_slash: slash_or_path(c, State::file_host); return std::nullopt;

    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --ptr_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C|/x": the drive letter is the path's first segment, so
          // the buffer is kept for the path state.
          state_ = State::path;
        } else if (buffer_.empty()) {
          u.host_kind_ = HostKind::empty;
          u.host_.clear();
          state_ = State::path_start;
        } else {
          if (auto error = set_host(buffer_)) return error;
          // A file URL on "localhost" means the same as one without a host name, so both take the
          // same form.
          if (u.host_kind_ == HostKind::domain && u.host_ == "localhost") {
            u.host_kind_ = HostKind::empty;
            u.host_.clear();
          }
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return std::nullopt;

    case State::path_start:
      if (special_) {
        state_ = State::path;
        // A special URL enters the path state even at "?", "#" or the end, which adds an empty
        // segment and so gives it at least the path "/".
        if (c != '/' && c != '\\') --ptr_;
      } else if (!begin_query_or_fragment(c) && c != kEof) {
        state_ = State::path;
        if (c != '/') --ptr_;
      }
      return std::nullopt;

    case State::path:
      if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        const bool slash = is_slash(c);
        if (is_double_dot(buffer_)) {
          shorten_path();
          // A dot segment at the end of the path leaves an empty segment, which keeps the final
          // slash: "/a/b/.." becomes "/a/".
          if (!slash) segments_.emplace_back();
        } else if (is_single_dot(buffer_)) {
          if (!slash) segments_.emplace_back();
        } else {
          // Only the first segment of a file path can be a drive letter, and "C|" is stored as
          // "C:" so that shorten_path recognises it.
          if (u.scheme_ == "file" && segments_.empty() && is_windows_drive_letter(buffer_)) { buffer_[1] = ':'; }
          segments_.push_back(buffer_);
        }
        buffer_.clear();
        // Does nothing for a slash or kEof, so the state remains path.
        begin_query_or_fragment(c);
      } else {
        append_encoded(buffer_, c, EncodeSet::path);
      }
      return std::nullopt;

    case State::opaque_path:
      if (begin_query_or_fragment(c)) return std::nullopt;
      if (c == ' ') {
        // A space before "?" or "#" is encoded so that the path can never end
        // in a space that a later serialisation would lose.
        if (remaining_starts_with('?') || remaining_starts_with('#')) {
          u.path_ += "%20";
        } else {
          u.path_.push_back(' ');
        }
      } else if (c != kEof) {
        append_encoded(u.path_, c, EncodeSet::c0_control);
      }
      return std::nullopt;

    case State::query:
      if (c == '#') {
        begin_query_or_fragment(c);
      } else if (c != kEof) {
        // The special set also escapes the apostrophe, so the scheme has to be known before the
        // query is read.
        append_encoded(u.query_, c, special_ ? EncodeSet::special_query : EncodeSet::query);
      }
      return std::nullopt;

    case State::fragment:
      if (c != kEof) { append_encoded(u.fragment_, c, EncodeSet::fragment); }
      return std::nullopt;
  }
  return std::nullopt;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme_); }

std::optional<std::string_view> Url::host() const noexcept {
  if (host_kind_ == HostKind::none) return std::nullopt;
  return std::string_view(host_);
}

std::optional<std::uint32_t> Url::ipv4() const noexcept {
  if (host_kind_ != HostKind::ipv4) return std::nullopt;
  return ipv4_;
}

std::optional<Ipv6Address> Url::ipv6() const noexcept {
  if (host_kind_ != HostKind::ipv6) return std::nullopt;
  return ipv6_;
}

std::optional<std::string_view> Url::query() const noexcept {
  if (!has_query_) return std::nullopt;
  return std::string_view(query_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(fragment_);
}

namespace {
void append_port(Text& out, std::uint16_t port) {
  char digits[6];
  auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  out.push_back(':');
  out.append(digits, end);
}
}  // namespace

std::string Url::origin() const {
  // A blob URL takes its origin from the URL in its path. Only an http or https inner URL counts,
  // so the recursion goes one level deep.
  if (scheme_ == "blob") {
    auto inner = Url::parse(path_);
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  Text out = scheme_;
  out += "://";
  out += host_;
  // port_ is empty for a default port, so equal origins give equal strings.
  if (port_) append_port(out, *port_);
  return std::string(out);
}

// Must run after any change to a part, because href_ is a stored copy.
void Url::rebuild_href() {
  Text out;
  // The 16 covers the separators: with a host these take at most 13 bytes, 6 of them for a port
  // such as ":65535".
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() + query_.size() +
              fragment_.size() + 16);
  out += scheme_;
  out.push_back(':');
  if (host_kind_ != HostKind::none) {
    out += "//";
    // A password without a user name is written as ":password@"; with neither, the "@" is left
    // out.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) append_port(out, *port_);
  }
  if (dot_before_path_) out += "/.";
  out += path_;
  if (has_query_) {
    out.push_back('?');
    out += query_;
  }
  if (has_fragment_) {
    out.push_back('#');
    out += fragment_;
  }
  href_ = std::move(out);
}

namespace {
// An empty host has nothing for credentials to belong to, and file URLs do not carry them.
bool cannot_have_credentials(const Url& u) noexcept {
  return u.host_kind() == HostKind::none || u.host_kind() == HostKind::empty || u.scheme() == "file";
}
}  // namespace

// `field` is this object's own user name or password. If the URL cannot have credentials the call
// changes nothing and reports nothing. An empty value removes the field.
void Url::set_userinfo(Text& field, std::string_view value) {
  if (cannot_have_credentials(*this)) return;
  field.clear();
  detail::percent_encode_append(field, detail::well_formed(value), EncodeSet::userinfo);
  rebuild_href();
}

void Url::set_username(std::string_view value) { set_userinfo(username_, value); }
void Url::set_password(std::string_view value) { set_userinfo(password_, value); }

// No value removes the query together with its "?", while an empty value keeps a bare "?".
void Url::set_query(std::optional<std::string_view> value) {
  query_.clear();
  has_query_ = value.has_value();
  if (value) {
    detail::percent_encode_append(query_, detail::well_formed(*value),
                                  is_special() ? EncodeSet::special_query : EncodeSet::query);
  }
  rebuild_href();
}

bool is_loopback(const Url& u) noexcept {
  switch (u.host_kind()) {
    case HostKind::domain: return u.host() == "localhost";
    case HostKind::ipv4: return u.ipv4() && (*u.ipv4() >> 24) == 127;
    case HostKind::ipv6: return u.ipv6() && *u.ipv6() == Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1};
    default: return false;
  }
}

}  // namespace zorvic::url
