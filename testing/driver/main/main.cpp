// zorvic-command-driver: the client and its command dispatcher without a
// window, reading one JSON request per line from standard input and writing
// one JSON answer per line (see command_driver.hpp for the protocol).
//
//   zorvic-command-driver --data-dir DIR --default-server URL [--earlier-server URL] [--concurrent]
//                         [--answer-timeout MS]
//
// --answer-timeout: how long an answer is waited for (and, with --concurrent,
// how long the answers still owed are waited for once the input ends).
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/log.hpp"
#include "zorvic/testing/command_driver.hpp"

int main(int argc, char** argv) {
  zorvic::testing::DriverConfig config;
  bool concurrent = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--data-dir" && has_value) {
      config.data_dir = argv[++i];
    } else if (arg == "--default-server" && has_value) {
      config.default_server = argv[++i];
    } else if (arg == "--earlier-server" && has_value) {
      config.earlier_default_server = argv[++i];
    } else if (arg == "--concurrent") {
      concurrent = true;
    } else if (arg == "--answer-timeout" && has_value) {
      char* end = nullptr;
      const long ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || ms < 0) {
        std::cerr << "zorvic-command-driver: --answer-timeout takes milliseconds\n";
        return 2;
      }
      config.answer_timeout = std::chrono::milliseconds(ms);
    } else {
      std::cerr << "usage: zorvic-command-driver --data-dir DIR --default-server URL [--earlier-server URL]"
                   " [--concurrent] [--answer-timeout MS]\n";
      return 2;
    }
  }
  if (config.data_dir.empty() || config.default_server.empty()) {
    std::cerr << "zorvic-command-driver: --data-dir and --default-server are required\n";
    return 2;
  }
  // Log lines go to standard error here: standard output carries the answers.
  auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
  };
  auto log_config = zorvic::log::config_from_environment(env("NO_COLOR"), env(zorvic::log::kFilterVariable));
  log_config.sink = [](std::string_view line) { std::cerr << line; };
  (void)zorvic::log::install(std::move(log_config));

  auto driver = zorvic::testing::CommandDriver::start(config);
  if (!driver) {
    std::cerr << "zorvic-command-driver: " << driver.error() << '\n';
    return 1;
  }
  if (concurrent) {
    (*driver)->serve(std::cin, std::cout);
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << (*driver)->handle_line(line) << std::endl;
  }
  return 0;
}
