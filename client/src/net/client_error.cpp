/*
 * Builds the texts that users see for failed requests and reads the header values that go with
 * them. describe_transport_error flattens a transport failure into one line, which the client
 * stores in a ClientError, and to_string adds the wording for its kind. Header values from the
 * server are used only after a check that they are plain printable ASCII or tabs.
 */
#include "zorvic/client/net/client_error.hpp"

#include <algorithm>

namespace zorvic::client {
namespace {

// The cast matters where char is signed: byte 0xC3 would be negative, but as 195 it is plainly
// above 0x7E and fails. Empty text passes.
bool visible_ascii_or_tab(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c <= 0x7E) || c == '\t';
  });
}

// Gives a null pointer for a code without an entry, such as 418, and status_text puts its own
// words there.
const char* reason_phrase(std::uint16_t status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace

// The prefix is added only here, so code that wraps one error in another takes text() to avoid
// carrying it along. Unconfirmed shows a fixed sentence and leaves text_ out.
std::string ClientError::to_string() const {
  switch (kind_) {
    case Kind::Unreachable: return "cannot reach the server: " + text_;
    case Kind::SessionExpired: return "your session has expired; please log in again";
    case Kind::InvalidUrl: return "invalid server URL: " + text_;
    case Kind::Unconfirmed: return std::string(kUnconfirmedText);
    default: return text_;
  }
}

std::string describe_transport_error(const TransportError& error) {
  std::vector<std::string_view> parts;
  parts.push_back(error.message);
  // A cause equal to a part already kept is dropped, so a message A with causes B and B reads "A:
  // B".
  for (const auto& cause : error.causes)
    if (std::find(parts.begin(), parts.end(), std::string_view(cause)) == parts.end()) parts.push_back(cause);
  const bool says_timed_out = std::any_of(
      parts.begin(), parts.end(), [](std::string_view p) { return p.find("timed out") != std::string_view::npos; });
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ": ";
    out += parts[i];
  }
  // A stalled transfer already says "Operation timed out" among its causes, so the ending is added
  // only when no part mentions it.
  if (error.timeout && !says_timed_out) out += ": the request timed out";
  return out;
}

std::optional<std::string> redirected_to(std::uint16_t status, const std::vector<HttpHeader>& headers) {
  if (status < 300 || status > 399) return std::nullopt;
  std::string where;
  const std::string* location = find_header(headers, "Location");
  // A missing or unprintable Location only leaves the target out of the sentence; the redirect is
  // still reported.
  if (location && visible_ascii_or_tab(*location)) {
    where = " to ";
    // A target of 250 bytes is cut to its first 200 plus dots. The check above allows only ASCII,
    // so the cut cannot split a character.
    if (location->size() > 200) {
      where.append(*location, 0, 200);
      where += "...";
    } else {
      where += *location;
    }
  }
  return "the server redirected this request" + where +
         ", which this app does not follow; point it at that address instead";
}

// Pads to three digits, so 7 starts with "007", while 429 gives "429 Too Many Requests".
std::string status_text(std::uint16_t status) {
  const char* reason = reason_phrase(status);
  std::string code = std::to_string(status);
  while (code.size() < 3) code.insert(code.begin(), '0');
  return code + " " + (reason ? reason : "<unknown status code>");
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  if (!visible_ascii_or_tab(value)) return std::nullopt;
  // One leading plus is accepted, so "+120" gives 120, but "++5" and a lone "+" give nothing.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently. With n at 1844674407370955161,
    // a next digit of 5 gives exactly UINT64_MAX and is accepted, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace zorvic::client
