/*
 * Holds one command's parsed arguments and words the refusals for bad ones. A failed read leaves
 * its text in the object for the command to answer with.
 */
#include "zorvic/desktop/command_args.hpp"

namespace zorvic::desktop {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += detail;
  return out;
}

// For key email and command login the detail reads "command login missing required key email", and
// the general text is put in front of it.
std::string missing_key_text(std::string_view key, std::string_view command) {
  std::string detail = "command ";
  detail += command;
  detail += " missing required key ";
  detail += key;
  return invalid_args_text(key, command, detail);
}

CommandArgs CommandArgs::parse(std::string_view command, std::string_view args_json) {
  CommandArgs out;
  out.command_ = std::string(command);
  auto parsed = json::parse_page(args_json);
  // Text that does not parse, or is not an object, raises no error here; args_ keeps its default
  // value and the lookups run against that.
  if (parsed && parsed->as_object()) out.args_ = std::move(*parsed);
  return out;
}

const json::Value* CommandArgs::find(std::string_view key) const noexcept { return args_.find(key); }

// Returns false so that a failing read can record its text and report failure in one statement. A
// later refusal replaces an earlier one.
bool CommandArgs::refuse(std::string text) {
  refusal_ = std::move(text);
  return false;
}

}  // namespace zorvic::desktop
