// The project's JSON reader against simdjson's on-demand reader (a
// benchmark-only yardstick) filling the same records from the same listing of
// 5,000 secrets, side by side in one run. simdjson's side checks nothing the
// strict reader checks (duplicates, canonical numbers, unknown members' syntax
// beyond what it skips); it decodes base64 and times with the project's own
// helpers, so the ratio measures the reading itself.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <string>

#include "zorvic/api/secrets.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/rfc3339.hpp"

// Times decode_list and a hand-written simdjson walk over one listing, built once by this
// function, whose definition must be linked in with the same signature. Both readers first run
// once untimed and their records are compared; a difference skips the benchmark, so a ratio is
// reported only for equal results. In the walk, decode_with_simdjson hands nested objects to
// read_sealed and read_project, and bad input leaves it as an exception.
std::string make_secret_list(std::size_t n);  // json_bench.cpp

namespace zorvic::json {
namespace {

using api::SecretView;
namespace od = simdjson::ondemand;

// Throws on bad base64, as simdjson's own conversions do on a wrong type, so the walk needs no
// error results.
std::vector<std::uint8_t> bytes_of_base64(std::string_view text) {
  auto r = base64::decode(text);
  if (!r) throw std::runtime_error("base64");
  return std::move(*r);
}

Sealed read_sealed(od::object o) {
  Sealed s;
  // Members are matched as they come, in any order; one that is absent leaves its field as
  // constructed.
  for (auto field : o) {
    std::string_view key = field.unescaped_key();
    if (key == "v") s.v = static_cast<std::uint32_t>(std::uint64_t(field.value().get_uint64()));
    else if (key == "nonce") s.nonce = bytes_of_base64(field.value().get_string());
    else if (key == "ciphertext") s.ciphertext = bytes_of_base64(field.value().get_string());
  }
  return s;
}

// Both forms are filled side by side because "as" may follow the other members. For
// {"as":"own","id":7,"name":"Work","icon":null} the result is the OwnProject with id 7, name
// "Work" and its icon untouched.
std::optional<api::SecretProject> read_project(od::value v) {
  if (v.is_null()) return std::nullopt;
  std::string_view as;
  api::OwnProject own;
  api::SharedProject shared;
  for (auto field : v.get_object()) {
    std::string_view key = field.unescaped_key();
    if (key == "as") {
      as = field.value().get_string();
    } else if (key == "id") {
      own.id = field.value().get_int64();
    } else if (key == "name") {
      own.name = shared.name = std::string(std::string_view(field.value().get_string()));
    } else if (key == "icon") {
      // Kept in a variable because the same value is tested for null and then read.
      auto icon = field.value();
      if (!icon.is_null()) own.icon = shared.icon = std::string(std::string_view(icon.get_string()));
    }
  }
  if (as == "own") return api::SecretProject{own};
  return api::SecretProject{shared};
}

// The document reads from both body and parser, so both must outlive the walk; the text fields are
// copied into strings, so the records don't depend on them afterwards.
std::vector<SecretView> decode_with_simdjson(const simdjson::padded_string& body, od::parser& parser) {
  std::vector<SecretView> out;
  od::document doc = parser.iterate(body);
  for (od::object o : doc.get_array()) {
    SecretView v;
    for (auto field : o) {
      std::string_view key = field.unescaped_key();
      if (key == "id") {
        v.id = field.value().get_int64();
      } else if (key == "name") {
        v.name = std::string(std::string_view(field.value().get_string()));
      } else if (key == "owner_email") {
        v.owner_email = std::string(std::string_view(field.value().get_string()));
      } else if (key == "is_owner") {
        v.is_owner = field.value().get_bool();
      } else if (key == "payload") {
        v.payload = read_sealed(field.value().get_object());
      } else if (key == "wrapped_key") {
        // Only "key" is read and it is always stored as an owner copy, which fits the listing,
        // where each "wrap" is "owner".
        for (auto part : field.value().get_object()) {
          if (std::string_view(part.unescaped_key()) == "key")
            v.wrapped_key = api::WrappedKey::owner_copy(read_sealed(part.value().get_object()));
        }
      } else if (key == "updated_at") {
        auto t = rfc3339::parse(std::string_view(field.value().get_string()));
        if (!t) throw std::runtime_error("time");
        v.updated_at = *t;
      } else if (key == "key_version") {
        v.key_version = field.value().get_int64();
      } else if (key == "project") {
        v.project = read_project(field.value());
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

void BM_DecodeList5000VsSimdjson(benchmark::State& state) {
  const std::string body = make_secret_list(5000);
  const simdjson::padded_string padded(body);
  // One parser serves every pass, so its buffers are already allocated by the untimed comparison.
  od::parser parser;
  const auto ours_once = decode_list<SecretView>(body);
  if (!ours_once || *ours_once != decode_with_simdjson(padded, parser)) {
    state.SkipWithError("the two readers disagree");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto a = decode_list<SecretView>(body);
    auto t1 = std::chrono::steady_clock::now();
    auto b = decode_with_simdjson(padded, parser);
    auto t2 = std::chrono::steady_clock::now();
    // Both results live until the end of the pass, after t2, so freeing them counts for neither
    // reader.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["simdjson_ms"] = theirs / n;
  // The iteration count cancels out, so the sums serve directly: 30 ms against 20 ms gives 1.5,
  // and below 1 the project's reader is the faster.
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_DecodeList5000VsSimdjson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace zorvic::json
