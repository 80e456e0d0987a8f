// Held values, the held-value reader, and the whole-text entry points.
#include <algorithm>
#include <string>

#include "zorvic/json/json.hpp"

namespace zorvic::json {

// ---- Value -----------------------------------------------------------------

Value::Value(std::int64_t i) noexcept {
  // Zero and up go to the unsigned alternative, so only numbers below zero are held as signed.
  // Value(std::int64_t{7}) thus holds the same form as 7 read from a text, and as_negative() finds
  // nothing in it.
  if (i >= 0) {
    v_ = static_cast<std::uint64_t>(i);
  } else {
    v_ = i;
  }
}

Kind Value::kind() const noexcept {
  // The case numbers follow the order of the alternatives in v_; 2, 3 and 4 are unsigned, negative
  // and floating. Reordering them means changing describe() as well.
  switch (v_.index()) {
    case 0: return Kind::null;
    case 1: return Kind::boolean;
    case 2:
    case 3:
    case 4: return Kind::number;
    case 5: return Kind::string;
    case 6: return Kind::array;
    default: return Kind::object;
  }
}

const Value* Value::find(std::string_view name) const noexcept {
  const Object* o = as_object();
  if (!o) return nullptr;
  // The first member of that name wins: in {"b":1,"a":0,"b":2} a search for "b" gives 1.
  // to_map_form() keeps the last one instead, so the same search gives 2 after it.
  for (const Member& m : *o) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) noexcept { return a.v_ == b.v_; }

void to_map_form(Value& v) {
  if (Array* a = v.as_array()) {
    for (Value& e : *a) to_map_form(e);
    return;
  }
  Object* o = v.as_object();
  if (!o) return;
  // The sort has to be stable: members of equal name stay in text order, so the last of a run is
  // the last in the text. With b=1, a=0, b=2 the result is a=0, b=1, b=2, and b=1 is dropped
  // below.
  std::stable_sort(o->begin(), o->end(), [](const Member& x, const Member& y) { return x.name < y.name; });
  Object kept;
  kept.reserve(o->size());
  for (std::size_t i = 0; i < o->size(); ++i) {
    // Of a run of equal names the last one stays.
    if (i + 1 < o->size() && (*o)[i].name == (*o)[i + 1].name) continue;
    // Moving out of slot i is fine here because later rounds look only at slots after it.
    kept.push_back(std::move((*o)[i]));
  }
  // Nested values are converted after the duplicates are gone, so no work goes into dropped
  // members.
  for (Member& m : kept) to_map_form(m.value);
  *o = std::move(kept);
}

// ---- ValueReader -----------------------------------------------------------

namespace {

// Gives the "found" half of a type error. Scalars go through the describe_ helpers for their kind,
// while containers are named by kind alone.
std::string describe(const Value& v) {
  switch (v.storage().index()) {
    case 0: return "null";
    case 1: return describe_bool(*v.as_bool());
    case 2: return describe_unsigned(*v.as_unsigned());
    case 3: return describe_signed(*v.as_negative());
    case 4: return describe_float(*v.as_float());
    case 5: return describe_string(v.as_string()->view());
    case 6: return "sequence";
    default: return "map";
  }
}

}  // namespace

// Clearing next_ makes each value readable once; a second read without a new element or key ends
// in "no value to read".
const Value* ValueReader::take() noexcept { return std::exchange(next_, nullptr); }

bool ValueReader::fail(Error e) {
  err_ = std::move(e);
  return false;
}

// Leaves next_ in place, so a caller can choose by kind and then still read the value.
bool ValueReader::peek(Kind& kind) {
  if (!next_) return fail(Error::custom("no value to read"));
  kind = next_->kind();
  return true;
}

bool ValueReader::read_null() {
  if (!next_ || !next_->is_null()) return invalid_type("unit");
  take();
  return true;
}

bool ValueReader::read_bool(bool& out) {
  const bool* b = next_ ? next_->as_bool() : nullptr;
  if (!b) return invalid_type("a boolean");
  out = *b;
  take();
  return true;
}

// Only the field that matches cls is written, so callers must check cls before they use u, i or f.
bool ValueReader::read_number(Number& out) {
  if (!next_) return invalid_type("a number");
  if (const auto* u = next_->as_unsigned()) {
    out.cls = Number::Class::unsigned_integer;
    out.u = *u;
  } else if (const auto* i = next_->as_negative()) {
    out.cls = Number::Class::negative_integer;
    out.i = *i;
  } else if (const auto* f = next_->as_float()) {
    out.cls = Number::Class::floating;
    out.f = *f;
  } else {
    return invalid_type("a number");
  }
  take();
  return true;
}

// The view points into the held value rather than at a copy, so it must not outlive that value.
bool ValueReader::read_string(std::string_view& out) {
  const SecretString* s = next_ ? next_->as_string() : nullptr;
  if (!s) return invalid_type("a string");
  out = s->view();
  take();
  return true;
}

bool ValueReader::read_string_into(std::string& out) {
  std::string_view s;
  if (!read_string(s)) return false;
  out.assign(s);
  return true;
}

bool ValueReader::read_string_into(SecretString& out) {
  std::string_view s;
  if (!read_string(s)) return false;
  out.clear();
  out.append(s);
  return true;
}

bool ValueReader::skip_value() {
  if (!next_) return fail(Error::custom("no value to read"));
  take();
  return true;
}

bool ValueReader::read_value(Value& out) {
  if (!next_) return fail(Error::custom("no value to read"));
  // The source is const, so this copies and leaves the held tree as it was.
  out = *take();
  return true;
}

// Callers test for a missing value and a wrong kind in one condition; the two are told apart here.
// A value of the wrong kind is consumed before the error is stored.
bool ValueReader::invalid_type(std::string_view expected) {
  if (!next_) return fail(Error::custom("no value to read"));
  std::string found = describe(*take());
  return fail(Error::invalid_type(found, expected));
}

bool ValueReader::begin_array() {
  if (!next_ || !next_->as_array()) return invalid_type("a sequence");
  frames_.push_back(Frame{take(), 0});
  return true;
}

// Needs the frame pushed by begin_array() on top. At the end it pops that frame itself, so a loop
// that runs until more is false needs no closing call.
bool ValueReader::next_element(bool& more) {
  Frame& f = frames_.back();
  const Array& a = *f.container->as_array();
  if (f.index < a.size()) {
    next_ = &a[f.index++];
    more = true;
  } else {
    frames_.pop_back();
    more = false;
  }
  return true;
}

// Closes an array read by a fixed count, where next_element() has not yet reported the end. If it
// had, the frame would be gone already and this would pop the enclosing one.
bool ValueReader::end_fixed_array(std::size_t count) {
  const Frame f = frames_.back();
  frames_.pop_back();
  const std::size_t size = f.container->as_array()->size();
  // Reaching the size means no element is left over. After two reads from an array of three, index
  // 2 is below 3 and the read fails.
  if (f.index >= size) return true;
  if (origin_ == Origin::page) return fail(Error::invalid_length(size, "fewer elements in array"));
  return fail(Error::invalid_length(
      size, std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence")));
}

bool ValueReader::begin_object() {
  if (!next_ || !next_->as_object()) return invalid_type("a map");
  frames_.push_back(Frame{take(), 0});
  return true;
}

// Hands out the name and makes the member's value the next one to read. Repeated names come out
// one by one, in stored order.
bool ValueReader::next_key(bool& more, std::string_view& key) {
  Frame& f = frames_.back();
  const Object& o = *f.container->as_object();
  if (f.index < o.size()) {
    const Member& m = o[f.index++];
    key = m.name;
    next_ = &m.value;
    more = true;
  } else {
    frames_.pop_back();
    more = false;
  }
  return true;
}

// ---- whole texts -----------------------------------------------------------

Result<void, Error> decode_nothing(std::string_view body) {
  Reader r(body);
  Unit unit;
  // finish() runs only after a good read, so the first error is the one reported.
  if (!Codec<Unit>::read(r, unit) || !r.finish()) return Err(r.take_error());
  return Ok();
}

Result<void, Error> decode_nothing(std::span<const std::uint8_t> body) { return decode_nothing(as_text(body)); }

Result<void, Error> decode_nothing_null(std::string_view text) { return decode_nothing(text); }

Result<Value, Error> parse(std::string_view input) {
  Reader r(input);
  Value v;
  if (!r.read_value(v) || !r.finish()) return Err(r.take_error());
  return v;
}

Result<Value, Error> parse_page(std::string_view input) {
  auto v = parse(input);
  // Only a parsed value is converted; a syntax error passes through with its position.
  if (v) to_map_form(*v);
  return v;
}

}  // namespace zorvic::json
