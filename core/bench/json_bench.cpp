// Reading and writing a list of 5,000 of the server's secret records
// (api::SecretView), the largest answer the client reads in normal use.
#include <benchmark/benchmark.h>

#include <string>

#include "zorvic/api/secrets.hpp"
#include "zorvic/json/json.hpp"

// A listing of n secrets as the server writes it (shared with the simdjson
// comparison).
std::string make_secret_list(std::size_t n) {
  // With n of 0 the loop adds nothing and the result is "[]", still a valid list.
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"Bank login \u00e9 )" + std::to_string(i) +
           R"(","owner_email":"someone@example.com","is_owner":true,)"
           R"("payload":{"v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":")" +
           std::string(344, 'A') +
           R"("},"wrapped_key":{"wrap":"owner","key":{"v":1,"nonce":"AAECAwQFBgcICQoL",)"
           R"("ciphertext":")" +
           std::string(64, 'A') +
           R"("}},"updated_at":"2024-05-01T12:00:00.250Z","key_version":3,)"
           R"("project":{"as":"own","id":7,"name":"Work","icon":null},"created_at":"x","sharing":null})";
  }
  return out + "]";
}

namespace zorvic::json {
namespace {

using api::SecretView;

std::string make_list(std::size_t n) { return make_secret_list(n); }

void BM_DecodeList5000(benchmark::State& state) {
  const std::string body = make_list(5000);
  for (auto _ : state) {
    auto r = decode_list<SecretView>(body);
    // Checking the count as well as success keeps a short list from passing as a fast one.
    if (!r || r->size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeList5000)->Unit(benchmark::kMillisecond);

void BM_ParseHeld5000(benchmark::State& state) {
  const std::string body = make_list(5000);
  for (auto _ : state) {
    // No record type is named here, unlike in BM_DecodeList5000, which reads the same text.
    auto r = parse(body);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseHeld5000)->Unit(benchmark::kMillisecond);

void BM_WriteList5000(benchmark::State& state) {
  // Decoded once before the loop, so that only the writing is timed.
  const auto list = *decode_list<SecretView>(make_list(5000));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = to_string(list);
    // Throughput counts the bytes written, not those read; every pass writes the same list, so the
    // last size holds for all.
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteList5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvic::json
