"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const Fields = require("../../ui/fields.js");

const stored = (id, label, secret, extra = {}) => ({ id, label, value: secret ? "" : `v-${id}`, secret, has_value: true, ...extra });
const secretWith = (...fields) => ({ id: 1, name: "n", fields });

test("formFieldsFrom: a hidden field with a value is kept; one without is an ordinary row", () => {
  assert.deepEqual(Fields.formFieldsFrom(null), []);
  assert.deepEqual(Fields.formFieldsFrom({ id: 1 }), []);
  const rows = Fields.formFieldsFrom(
    secretWith(stored("a", "PIN", true), stored("b", "Note", false), stored("c", "Empty", true, { has_value: false }), {
      id: "d",
      label: "Old",
      value: "",
      secret: true,
    }),
  );
  const flags = rows.map((r) => [r.id, r.kept, r.storedHidden, r.renderedHidden, r.hadValue]);
  assert.deepEqual(flags, [
    ["a", true, true, true, true],
    ["b", false, false, false, true],
    ["c", false, false, true, false],
    ["d", true, true, true, true], // no has_value counts as having one
  ]);
  assert.equal(rows[1].value, "v-b");
});

test("newFormField is blank", () => {
  assert.deepEqual(Fields.newFormField(), {
    id: null,
    label: "",
    value: "",
    secret: false,
    kept: false,
    storedHidden: false,
    renderedHidden: false,
    hadValue: false,
  });
});

test("a keystroke typed and deleted does not destroy an unseen value", () => {
  const [row] = Fields.formFieldsFrom(secretWith(stored("a", "PIN", true)));
  const typed = Fields.valueEdited(row, "1");
  assert.equal(typed.kept, false);
  assert.equal(row.kept, true, "rows are never changed in place");
  const emptied = Fields.valueEdited(typed, "");
  assert.equal(emptied.kept, true);
  assert.deepEqual(Fields.submittedFields([emptied]), [{ id: "a", label: "PIN", value: null, secret: true }]);
  assert.deepEqual(Fields.rowsNeedingAValue([emptied]), []);
});

test("un-hiding ends the claim for good; hiding again gives nothing back", () => {
  const [row] = Fields.formFieldsFrom(secretWith(stored("a", "PIN", true)));
  assert.equal(Fields.secretToggled(row, true), row, "same state: the same row");
  const shown = Fields.secretToggled(row, false);
  assert.deepEqual([shown.secret, shown.kept, shown.storedHidden, shown.renderedHidden], [false, false, false, true]);
  const hiddenAgain = Fields.secretToggled(shown, true);
  assert.deepEqual([hiddenAgain.kept, hiddenAgain.storedHidden], [false, false]);
  assert.equal(Fields.valueEdited(hiddenAgain, "").kept, false);
  for (const value of ["", "   "]) {
    assert.deepEqual(Fields.rowsNeedingAValue([Fields.valueEdited(hiddenAgain, value)]), [{ index: 0, label: "PIN" }]);
  }
  assert.deepEqual(Fields.rowsNeedingAValue([Fields.valueEdited(shown, "new pin")]), []);
});

test("rowsNeedingAValue names rows by position, and never a field that had no value", () => {
  const rows = Fields.formFieldsFrom(
    secretWith(
      stored("a", "Code", true),
      stored("b", "Code", true),
      stored("c", "  ", true),
      stored("d", "Nothing", true, { has_value: false }),
    ),
  ).map((r) => Fields.secretToggled(r, false));
  rows[0] = Fields.valueEdited(rows[0], "typed");
  assert.deepEqual(Fields.rowsNeedingAValue(rows), [
    { index: 1, label: "Code" },
    { index: 2, label: "an unnamed field" },
  ]);
});

test("submittedFields drops only rows the person emptied", () => {
  const kept = Fields.formFieldsFrom(secretWith(stored("k", "Secret", true)))[0];
  const cases = [
    ["blank new row is dropped", [Fields.newFormField()], []],
    ["label and empty value is sent with an empty value", [{ ...Fields.newFormField(), label: " Label " }], [{ id: null, label: "Label", value: "", secret: false }]],
    ["value without label goes through (the form refuses it by name)", [{ ...Fields.newFormField(), value: " v " }], [{ id: null, label: "", value: " v ", secret: false }]],
    ["kept row whose label was blanked still goes through", [{ ...kept, label: "  " }], [{ id: "k", label: "", value: null, secret: true }]],
    [
      "values exactly as typed, labels trimmed, ids kept",
      [{ ...Fields.formFieldsFrom(secretWith(stored("v", " L ", false)))[0], value: "  x  " }],
      [{ id: "v", label: "L", value: "  x  ", secret: false }],
    ],
  ];
  for (const [name, rows, want] of cases) assert.deepEqual(Fields.submittedFields(rows), want, name);
});
