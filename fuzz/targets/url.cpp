// The URL parser: any text as an absolute URL; a URL that parses must parse
// again from its written form to the same URL. The form-encoded query reader
// and writer must round-trip the pairs they read.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_target.hpp"
#include "zorvic/url.hpp"

using namespace zorvic;

namespace {

std::vector<std::pair<std::string_view, std::string_view>> views(const std::vector<url::FormPair>& pairs) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& p : pairs) out.emplace_back(p.name.view(), p.value.view());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  if (auto u = url::Url::parse(input)) {
    auto again = url::Url::parse(u->href());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->href() == u->href());
    FUZZ_CHECK(again->origin() == u->origin());
  }
  const auto pairs = url::form_urlencoded_parse(input);
  const auto read = views(pairs);
  const auto back = url::form_urlencoded_parse(url::form_urlencoded_serialize(read));
  FUZZ_CHECK(views(back) == read);
  return 0;
}
