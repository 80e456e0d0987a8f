// The extra fields of a secret's form, resolved against what is stored.
//
// A hidden field's value never reaches the page, so the page sends such a
// field back with its id and no value, meaning "keep the stored value". The
// resolution matches kept fields to the stored ones by id only, gives new
// fields an id, trims labels, and refuses a submission that would lose or
// misplace a value:
//
//   auto fields = resolve_fields(std::move(form.fields), stored.fields);
//
// Refusals, the first failing field winning:
//   "enter a label for the field stored as \"{stored label}\"" (code "crypto")
//   the label rule's own text (code "crypto")
//   "enter a value for \"{label}\"" (code "field_value_required")
//   "enter a value for \"{label}\": it was never shown here, so it cannot be
//    un-hidden without one" (code "field_value_required")
//   "\"{label}\" was sent twice" (code "duplicate_field")
// The number of fields and their lengths are checked when the payload is
// sealed, not here.
#pragma once

#include <vector>

#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// The stored fields of the new payload, in the order submitted; stored fields
// the submission does not name are left out. `stored` is empty for a new
// secret.
Result<CustomFields, CommandError> resolve_fields(std::vector<FieldInput> inputs, const CustomFields& stored);

}  // namespace zorvic::client
