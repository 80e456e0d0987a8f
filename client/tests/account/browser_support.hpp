// The person's browser in the Google tests, and running an operation as a
// task whose result is read later (while the test plays the browser, or
// changes the session under it).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "raw_socket.hpp"
#include "runtime_support.hpp"
#include "zorvic/testing/fake_platform.hpp"
#include "zorvic/url.hpp"

namespace zorvic::test {

using namespace std::chrono_literals;

// Runs an operation as a task and hands its result over later.
template <class T>
std::future<TaskResult<T>> start(asio::awaitable<T> op) {
  auto promise = std::make_shared<std::promise<TaskResult<T>>>();
  auto future = promise->get_future();
  testing::test_runtime().spawn(std::move(op), [promise](TaskResult<T> r) { promise->set_value(std::move(r)); });
  return future;
}

template <class T>
T finish(std::future<TaskResult<T>>& f) {
  EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
  auto r = f.get();
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(*r);
}

// The browser: waits for the client to open its `n`th address (from 1) and
// answers it as Google would, with `query` after the state.
struct Browser {
  testing::FakePlatform& platform;

  std::string opened(std::size_t n) {
    for (int i = 0; i < 3000 && platform.opened_urls().size() < n; ++i) std::this_thread::sleep_for(10ms);
    auto urls = platform.opened_urls();
    EXPECT_GE(urls.size(), n);
    return urls.size() >= n ? urls[n - 1] : std::string();
  }

  static std::string param(const std::string& address, std::string_view name) {
    auto u = url::Url::parse(address);
    for (const auto& p : url::form_urlencoded_parse(u->query().value_or("")))
      if (p.name.view() == name) return std::string(p.value.view());
    return {};
  }

  // Delivers "state=<the attempt's>&<query>" to the redirect address; the page's answer.
  std::string redirect(std::size_t n, const std::string& query) {
    const std::string address = opened(n);
    auto back = url::Url::parse(param(address, "redirect_uri"));
    test::RawSocket s(*back->port());
    s.send("GET /callback?state=" + param(address, "state") + "&" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return s.read_all();
  }
};

}  // namespace zorvic::test
