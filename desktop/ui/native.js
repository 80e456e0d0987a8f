// The native channel: every command the page sends goes through `call`, to
// the shell's `window.__zorvicInvoke`, and its answer or failure comes back.

// What the page does when a command finds the vault locked. The lock screen
// is a screen far above this module: app.js hands it over at start-up.
let vaultLocked = () => {
  throw new Error("a command found the vault locked before app.js said what to do about it");
};

export function whenVaultLocked(bringUpLockScreen) {
  vaultLocked = bringUpLockScreen;
}

// Answers the command's result, or rejects with its failure unchanged. A vault
// that locked since the last command is noticed wherever the next one is sent:
// the lock screen comes up first, and the caller still has its failure.
export async function call(command, args) {
  try {
    return await window.__zorvicInvoke(command, args || {});
  } catch (error) {
    if (error && error.code === "vault_locked") vaultLocked();
    throw error;
  }
}
