// zorvic-test-server --port N [--controls] [--database PATH [--import-json PATH]]:
// the vault test server on 127.0.0.1 until it is interrupted; with a database
// its store outlives it (`make run`'s development vault), and a JSON store an
// earlier server kept is read into a new database once. Never shipped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <pthread.h>

#include "zorvic/testing/vault_server.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: zorvic-test-server --port N [--controls] [--database PATH [--import-json PATH]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zorvic::testing::ServerOptions options;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
      have_port = true;
    } else if (arg == "--controls") {
      options.http_controls = true;
    } else if (arg == "--database" && i + 1 < argc && argv[i + 1][0] != '\0') {
      options.database = argv[++i];
    } else if (arg == "--import-json" && i + 1 < argc && argv[i + 1][0] != '\0') {
      options.import_json = argv[++i];
    } else {
      return usage();
    }
  }
  if (!have_port || (options.import_json && !options.database)) return usage();
  // Only the controls read the request log: without them it is not kept.
  if (!options.http_controls) options.request_log_limit = 0;

  // SIGINT and SIGTERM are taken by this thread alone, so that the server's
  // threads never see them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  try {
    zorvic::testing::VaultServer server(options);
    std::printf("zorvic-test-server listening on %s\n", server.base_url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stops, &sig);
    server.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvic-test-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
