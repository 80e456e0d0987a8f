// Reading and writing a list of 5,000 secret-like records, the largest answer
// the client reads in normal use.
#include <benchmark/benchmark.h>

#include <string>

#include "zorvic/json/json.hpp"

namespace zorvic::json {
namespace {

struct BenchSealed {
  std::uint32_t v = 0;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
  static constexpr auto json_schema() {
    using T = BenchSealed;
    return record("Sealed", field("v", &T::v), field("nonce", &T::nonce, with<Base64>),
                  field("ciphertext", &T::ciphertext, with<Base64>));
  }
};

struct BenchOwn {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> icon;
  static constexpr auto json_schema() {
    using T = BenchOwn;
    return variant_record("SecretProject::Own", field("id", &T::id), field("name", &T::name),
                          field("icon", &T::icon, defaulted));
  }
};

struct BenchShared {
  std::string name;
  std::optional<std::string> icon;
  static constexpr auto json_schema() {
    using T = BenchShared;
    return variant_record("SecretProject::Shared", field("name", &T::name), field("icon", &T::icon, defaulted));
  }
};

struct BenchProject {
  std::variant<BenchOwn, BenchShared> value;
  static constexpr auto json_schema() {
    return internally_tagged("SecretProject", "as", &BenchProject::value, "own", "shared");
  }
};

struct BenchView {
  std::int64_t id = 0;
  std::string name;
  std::string owner_email;
  bool is_owner = false;
  BenchSealed payload;
  rfc3339::Instant updated_at;
  std::int64_t key_version = 0;
  std::optional<BenchProject> project;
  static constexpr auto json_schema() {
    using T = BenchView;
    return record("SecretView", field("id", &T::id), field("name", &T::name),
                  field("owner_email", &T::owner_email), field("is_owner", &T::is_owner),
                  field("payload", &T::payload), field("updated_at", &T::updated_at),
                  field("key_version", &T::key_version), field("project", &T::project));
  }
};

std::string make_list(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"Bank login \u00e9 )" + std::to_string(i) +
           R"(","owner_email":"someone@example.com","is_owner":true,)"
           R"("payload":{"v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":")" +
           std::string(344, 'A') + R"("},"updated_at":"2024-05-01T12:00:00.250Z","key_version":3,)"
           R"("project":{"as":"own","id":7,"name":"Work","icon":null},"created_at":"x","sharing":null})";
  }
  return out + "]";
}

void BM_DecodeList5000(benchmark::State& state) {
  const std::string body = make_list(5000);
  for (auto _ : state) {
    auto r = decode_list<BenchView>(body);
    if (!r || r->size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeList5000)->Unit(benchmark::kMillisecond);

void BM_ParseHeld5000(benchmark::State& state) {
  const std::string body = make_list(5000);
  for (auto _ : state) {
    auto r = parse(body);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseHeld5000)->Unit(benchmark::kMillisecond);

void BM_WriteList5000(benchmark::State& state) {
  const auto list = *decode_list<BenchView>(make_list(5000));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = to_string(list);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteList5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvic::json
