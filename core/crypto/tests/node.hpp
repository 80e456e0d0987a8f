// Cross-checks against an independent implementation: Node's `crypto` module.
// A test hands a script and lines of input (hex fields separated by blanks);
// the script gets the input file's path as process.argv[2] and the helpers
// below, and prints one line of hex per input line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "zorvic/text.hpp"

namespace zorvic::testing_node {

inline std::string hex(std::span<const std::uint8_t> b) { return text::hex_lower(b); }
inline std::string hex(std::string_view s) { return text::hex_lower(text::bytes_of(s)); }

inline std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A fresh private file in the temporary directory holding `contents`.
inline std::string temp_file(const std::string& contents, const char* suffix) {
  std::string path = "/tmp/zorvic-node-XXXXXX";
  path += suffix;
  int fd = mkstemps(path.data(), static_cast<int>(std::string_view(suffix).size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  close(fd);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

constexpr const char* kPrelude = R"JS(
const crypto = require('crypto');
const fs = require('fs');
const H = (h) => Buffer.from(h, 'hex');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const x25519Private = (d) => crypto.createPrivateKey({
  key: Buffer.concat([H('302e020100300506032b656e04220420'), d]), format: 'der', type: 'pkcs8'});
const x25519Public = (u) => crypto.createPublicKey({
  key: Buffer.concat([H('302a300506032b656e032100'), u]), format: 'der', type: 'spki'});
const out = [];
)JS";

// Runs the script over the input lines; gives its output lines.
inline std::vector<std::string> run(const std::string& script, const std::vector<std::string>& input) {
  std::string in;
  for (const auto& l : input) in += l + "\n";
  std::string in_path = temp_file(in, ".txt");
  std::string js_path =
      temp_file(std::string(kPrelude) + script + "\nprocess.stdout.write(out.join('\\n') + '\\n');\n", ".js");
  std::string cmd = "node " + js_path + " " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  if (p) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  }
  int rc = p ? pclose(p) : -1;
  std::remove(in_path.c_str());
  std::remove(js_path.c_str());
  EXPECT_EQ(rc, 0) << "node failed: " << cmd;
  std::vector<std::string> lines;
  std::istringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  EXPECT_EQ(lines.size(), input.size()) << text;
  return lines;
}

}  // namespace zorvic::testing_node
