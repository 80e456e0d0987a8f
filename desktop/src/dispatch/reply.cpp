/*
 * Builds the replies a command can give and sends each through its responder: values and null
 * resolve the call, while errors and refusals reject it. Sending moves the payload out, so a Reply
 * is sent once.
 */
#include "zorvic/desktop/reply.hpp"

namespace zorvic::desktop {

Reply Reply::json(SecretString text) { return Reply(Kind::value, std::move(text)); }
Reply Reply::null() { return json(SecretString("null")); }
Reply Reply::error(const client::CommandError& error) {
  return Reply(Kind::error, json::to_secret_string(to_json_value(error)));
}
Reply Reply::refused(std::string text) { return Reply(Kind::refused, SecretString(text)); }

void Reply::send(const Responder& responder) && {
  switch (kind_) {
    case Kind::value: responder.resolve(std::move(payload_)); break;
    case Kind::error: responder.reject(std::move(payload_)); break;
    case Kind::refused: responder.reject_text(payload_.view()); break;
  }
}

}  // namespace zorvic::desktop
