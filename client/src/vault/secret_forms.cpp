#include "zorvic/client/vault/secret_forms.hpp"

#include <string>

#include "zorvic/text.hpp"

namespace zorvic::client {

namespace {

std::string in_quotes(std::string_view label) {
  std::string out;
  out.reserve(label.size() + 2);
  out += '"';
  out += label;
  out += '"';
  return out;
}

const CustomField* stored_field(const CustomFields& stored, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const CustomField& f : stored)
    if (f.id.view() == *id) return &f;
  return nullptr;
}

}  // namespace

Result<CustomFields, CommandError> resolve_fields(std::vector<FieldInput> inputs, const CustomFields& stored) {
  CustomFields out;
  out.reserve(inputs.size());
  for (FieldInput& input : inputs) {
    const CustomField* match = stored_field(stored, input.id);

    auto label = secret::validate_label(input.label.view());
    if (!label) {
      if (match && text::trim(input.label.view()).empty())
        return Err(CommandError::with_code(ErrorCode::crypto,
                                           "enter a label for the field stored as " + in_quotes(match->label.view())));
      return Err(user_facing(label.error()));
    }

    SecretString value;
    if (input.value) {
      value = std::move(*input.value);
    } else if (!match) {
      return Err(CommandError::with_code(ErrorCode::field_value_required, "enter a value for " + in_quotes(*label)));
    } else if (match->secret && !input.secret && !match->value.empty()) {
      return Err(CommandError::with_code(ErrorCode::field_value_required,
                                         "enter a value for " + in_quotes(*label) +
                                             ": it was never shown here, so it cannot be un-hidden without one"));
    } else {
      value = match->value;
    }

    SecretString id(input.id ? std::string_view(*input.id) : std::string_view(secret::new_field_id()));
    for (const CustomField& earlier : out)
      if (earlier.id == id)
        return Err(CommandError::with_code(ErrorCode::duplicate_field, in_quotes(*label) + " was sent twice"));

    CustomField field;
    field.id = std::move(id);
    field.label = SecretString(*label);
    field.value = std::move(value);
    field.secret = input.secret;
    out.push_back(std::move(field));
  }
  return out;
}

}  // namespace zorvic::client
