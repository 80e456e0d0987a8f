// What the server client costs on loopback: one request through ApiClient
// against the same request made with a bare libcurl handle, and reading a
// GET /secrets answer of 5,000 secrets (decoding alone, and the whole request).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "raw_http_server.hpp"  // the loopback server of the client's tests
#include "bench_runtime.hpp"
#include "zorvic/client/net/api_client.hpp"
#include "zorvic/runtime.hpp"

namespace {

using namespace zorvic;
using zorvic::testing::RawHttpServer;
using zorvic::testing::RawReply;
using zorvic::testing::RawRequest;

using bench::bench_runtime;

// Builds the answer text by hand, so making it costs no JSON encoder. The comma goes in front of
// each entry but the first, which keeps the array valid for any count; a count of 0 gives "[]".
std::string secrets_body(int count) {
  // One sealed value serves as both the payload and the wrapped key of each entry. The benchmarks
  // here decode it but do not open it, so it needs the shape of a sealed value and no real
  // ciphertext behind it.
  const std::string sealed = R"({"v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":")" + std::string(200, 'A') + "\"}";
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out +=
        R"({"id":)" + std::to_string(i) + R"(,"name":"Secret number )" + std::to_string(i) +
        R"(","owner_email":"owner@example.com","is_owner":true,"payload":)" + sealed +
        R"(,"wrapped_key":{"wrap":"owner","key":)" + sealed +
        R"(},"updated_at":"2024-05-01T12:00:00.250Z","key_version":3,"project":{"as":"own","id":7,"name":"Work","icon":null},)"
        R"("sharing":{"members":["a@example.com"],"invited":[]}})";
  }
  return out + "]";
}

// Returning the full byte count tells libcurl that the data was consumed; a smaller count would
// end the transfer with a write error. Without this callback libcurl would print the body to
// standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Baseline: one reused libcurl handle, nothing else.
void BM_BareCurlRequest(benchmark::State& state) {
  RawHttpServer server([](const RawRequest&) { return RawReply::json(200, "null"); });
  const std::string url = server.base() + "/api/logout";
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
  // The handle is set up once outside the loop, so the iterations time the transfer alone and can
  // reuse a connection the server leaves open.
  for (auto _ : state) {
    if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_easy_cleanup(e);
}
BENCHMARK(BM_BareCurlRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request through ApiClient, awaited by a task of the runtime.
void BM_ApiClientRequest(benchmark::State& state) {
  RawHttpServer server([](const RawRequest&) { return RawReply::json(200, "null"); });
  auto client = client::ApiClient::with_token(*client::ApiClient::create(server.base()), "token");
  for (auto _ : state) {
    auto r = bench_runtime().block_on(client.logout());
    // Two results are checked: r itself, from running the task on the runtime, and then r->ok(),
    // from the request.
    if (!r || !r->ok()) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_ApiClientRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DecodeSecrets5000(benchmark::State& state) {
  const std::string body = secrets_body(5000);
  for (auto _ : state) {
    auto list = json::decode_list<api::SecretView>(std::string_view(body));
    // SkipWithError does not leave the function, so the rest of the loop body still runs after a
    // failure.
    if (!list || list->size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeSecrets5000)->Unit(benchmark::kMillisecond);

void BM_ListSecrets5000(benchmark::State& state) {
  const std::string body = secrets_body(5000);
  // The handler refers to body by reference, so body has to be declared before the server and
  // outlive it.
  RawHttpServer server([&](const RawRequest&) { return RawReply::json(200, body); });
  auto client = client::ApiClient::with_token(*client::ApiClient::create(server.base()), "token");
  for (auto _ : state) {
    auto r = bench_runtime().block_on(client.list_secrets());
    if (!r || !r->ok() || (*r)->size() != 5000) state.SkipWithError("request failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// Real time is used because the work happens on the runtime's and the server's threads, which the
// calling thread's CPU time would leave out.
BENCHMARK(BM_ListSecrets5000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
