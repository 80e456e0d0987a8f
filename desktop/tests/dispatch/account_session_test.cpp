// A whole account session driven from a script through the headless command
// driver against the in-process vault test server: capabilities, register,
// lock, a wrong and a right unlock, log out, log in again.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_support.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::desktop::test {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(CommandDriverScript, RunsAWholeAccountSession) {
  testing::VaultServer server;
  TempDir dir;
  testing::DriverConfig config;
  config.data_dir = dir / "data";
  config.default_server = server.base_url();
  config.earlier_default_server = kEarlierServer;
  auto driver = testing::CommandDriver::start(config);
  ASSERT_TRUE(driver) << driver.error();

  const std::string here = std::string(ZORVIC_SOURCE_DIR) + "/testing/driver/tests/";
  const auto script = lines_of(here + "account_session.jsonl");
  const auto expected = lines_of(here + "account_session_expected.jsonl");
  ASSERT_EQ(script.size(), expected.size());
  std::string fingerprint;
  const std::regex printed(R"re("fingerprint":"([0-9a-f]{4}(-[0-9a-f]{4}){5})")re");
  for (std::size_t i = 0; i < script.size(); ++i) {
    std::string answer = (*driver)->handle_line(replace_all(script[i], "{SERVER}", server.base_url()));
    std::smatch m;
    if (fingerprint.empty() && std::regex_search(answer, m, printed)) fingerprint = m[1];
    if (!fingerprint.empty()) answer = replace_all(answer, fingerprint, "{FINGERPRINT}");
    EXPECT_EQ(answer, replace_all(expected[i], "{SERVER}", server.base_url())) << "line " << i + 1 << ": " << script[i];
  }
  // One account, one log-in after registering, and every session ended.
  server.inspect([](const testing::VaultState& s) {
    EXPECT_EQ(s.accounts.size(), 1u);
    EXPECT_TRUE(s.tokens.empty());
  });
}

}  // namespace
}  // namespace zorvic::desktop::test
