// Local storage, guarded: storage that cannot be used reads as empty text and
// a write that fails is dropped. The page keeps only the theme, the last
// e-mail address and the last server address here; nothing secret.

export function remember(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage that cannot be used is the same as none
  }
}

export function recall(key) {
  try {
    return window.localStorage.getItem(key) || "";
  } catch {
    return "";
  }
}
