// The rules of the editor's extra-field rows. A hidden stored value never
// reaches the page, so a row that stands for one is "kept": it is sent with no
// value and the native side leaves the stored value alone, found by the
// field's id. Nothing here touches the page and no row is changed in place.
// In the page it defines the global `Fields`; under a module loader it is
// exported instead.
(function (root) {
  "use strict";

  const UNNAMED_FIELD = "an unnamed field";

  const text = (value) => (value == null ? "" : String(value));

  function formFieldsFrom(secret) {
    const stored = secret && Array.isArray(secret.fields) ? secret.fields : [];
    return stored.map((field) => {
      const hadValue = field.has_value !== false;
      const claim = !!field.secret && hadValue;
      return {
        id: field.id ?? null,
        label: text(field.label),
        value: text(field.value),
        secret: !!field.secret,
        kept: claim,
        storedHidden: claim,
        renderedHidden: !!field.secret,
        hadValue,
      };
    });
  }

  function newFormField() {
    return {
      id: null,
      label: "",
      value: "",
      secret: false,
      kept: false,
      storedHidden: false,
      renderedHidden: false,
      hadValue: false,
    };
  }

  function valueEdited(row, value) {
    const typed = text(value);
    return { ...row, value: typed, kept: !!row.storedHidden && typed === "" };
  }

  function secretToggled(row, secret) {
    if (!!secret === !!row.secret) return row;
    return { ...row, secret: !!secret, kept: false, storedHidden: false };
  }

  function rowsNeedingAValue(rows) {
    const needing = [];
    (rows || []).forEach((row, index) => {
      if (row.renderedHidden && row.hadValue && !row.kept && text(row.value).trim() === "") {
        needing.push({ index, label: text(row.label).trim() || UNNAMED_FIELD });
      }
    });
    return needing;
  }

  function submittedFields(rows) {
    return (rows || [])
      .filter((row) => row.kept || text(row.label).trim() !== "" || text(row.value) !== "")
      .map((row) => ({
        id: row.id ?? null,
        label: text(row.label).trim(),
        value: row.kept ? null : text(row.value),
        secret: !!row.secret,
      }));
  }

  const Fields = Object.freeze({
    formFieldsFrom,
    newFormField,
    valueEdited,
    secretToggled,
    rowsNeedingAValue,
    submittedFields,
  });

  if (typeof module === "object" && module && module.exports) module.exports = Fields;
  else root.Fields = Fields;
})(typeof globalThis !== "undefined" ? globalThis : this);
