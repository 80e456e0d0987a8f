// Usage reports.
#include "endpoints.hpp"

namespace zorvic::testing::detail {

Reply post_telemetry(Ctx& c) {
  if (c.call.has_authorization) return bad_request("usage reports are taken only without an authorization");
  auto batch = json::parse(c.call.body);
  if (!batch) return bad_request("the body is not JSON: " + describe(batch.error()));
  const json::Value* id = batch->find("install_id");
  const json::Value* events = batch->find("events");
  const json::Value* crashes = batch->find("crashes");
  // Each lookup is tested for null before its type is asked; empty arrays pass, and extra members
  // are not refused.
  if (!id || !id->as_string() || !events || !events->as_array() || !crashes || !crashes->as_array()) {
    return bad_request("a batch is an object with install_id, events and crashes");
  }
  // The text is handed on as it arrived, not written out again from the parsed value.
  c.w.add_telemetry(c.call.body);
  return no_content();
}

}  // namespace zorvic::testing::detail
