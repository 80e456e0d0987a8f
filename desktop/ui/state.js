// The page's constants, the state every screen shares and the forgetting of
// the open vault. The native side answers "ui_constants" with the limits it
// holds to; `UI` starts with the same values and takes the native ones at
// start-up. The bottom of the page: it imports nothing.

// ---------------------------------------------------------------------------
// Constants

export const DEFAULT_SERVER_BUILT_IN = "https://vault.zorvic.app";
export const ALLOW_CUSTOM_SERVER = false;
export const REVEAL_HIDE_AFTER_MS = 30000;
export const TOAST_MS = 2200;
export const ACTION_TOAST_MS = 10000;
export const IDLE_POLL_MS = 15000;
export const THEME_KEY = "theme";
export const THEME_CHOICES = ["system", "light", "dark"];
export const MOBILE_QUERY = window.matchMedia("(max-width: 720px)");
export const PLATFORM = document.documentElement.getAttribute("data-platform") || "linux";
export const NEW_SECRET_SHORTCUT = Screens.shortcutLabel(PLATFORM, "N");
export const SEARCH_SHORTCUT = Screens.shortcutLabel(PLATFORM, "K");
export const SAFE_AREA_SIDES = ["top", "right", "bottom", "left"];
export const NO_PROJECT = "";
export const NEW_PROJECT = "new";

export const TOKEN_REQUIRED_HINT =
  "This server only creates accounts for people who have its token. Whoever invited you can give you one.";
export const TOKEN_OPTIONAL_HINT = "Only needed if the server was set up to ask for one.";
export const TOKEN_MISSING_ERROR = "Paste the registration token for this server. Ask whoever invited you for it.";
export const GOOGLE_LINK_NOTE =
  "Sign in to this server with your Google account next time. Your passphrase is still what unlocks the vault — Google only proves who you are.";
export const SIGN_OUT_OTHERS_NOTE =
  "This is the thing to do first if you think someone else is signed in as you. Nothing they can do stops it — and because you stay signed in here, you can go straight on to remove a Google sign-in they added, before they have time to come back.";
export const PROJECT_NAME_DISCLOSURE =
  "The project name is stored unencrypted, like the secret's name, and is not shared with anyone you share this secret with unless you say so.";
export const EXTRA_FIELDS_DISCLOSURE =
  "A PIN, a recovery code, an account number. Hide masks a value and clears it from the clipboard, like the password.";

export const UI = {
  minPasswordLength: 12,
  maxMessageLength: 1000,
  generatedPasswordLength: 20,
  maxCustomFields: 20,
  maxLabelLength: 100,
  maxFieldLength: 4096,
  maxProjectNameLength: 100,
};
export const UI_CONSTANT_KEYS = {
  minPasswordLength: "min_password_length",
  maxMessageLength: "max_message_length",
  generatedPasswordLength: "generated_password_length",
  maxCustomFields: "max_custom_fields",
  maxLabelLength: "max_label_length",
  maxFieldLength: "max_field_length",
  maxProjectNameLength: "max_project_name_length",
};

// What the page holds of the open vault, as it stands while no vault is on
// screen: the page starts so, and forgetVault puts it back so whenever the
// vault leaves the screen or comes onto it. A new member that belongs to the
// vault goes here, so that no way out of the vault can leave it behind.
function vaultAtRest() {
  return {
    secrets: [],
    projects: [],
    selected: null,
    editing: false,
    editTitle: "",
    // The first listing since the vault opened has answered.
    listed: false,
    inviteCount: 0,
    formFields: [],
    view: Screens.ALL_VIEW,
    showingProjects: false,
    exportReady: null,
    projectRow: null,
    showingInvites: false,
    inviteFor: null,
    receivedInvites: [],
    acceptChallenge: null,
    acceptTyped: "",
    invitees: [],
    caughtSeen: new Set(),
    syncedAt: null,
  };
}

export const state = {
  ...vaultAtRest(),
  authMode: "login",
  // The import file the native side holds, and the visits to the export and
  // import screens: vault.js forgets the one and counts the other, which
  // never goes back (an answer of an earlier visit must stay dropped).
  importWaiting: false,
  importToken: null,
  toolRun: 0,
  capabilities: null,
  capabilitiesFor: null,
  google: null,
  // Kept while the vault is locked: the lock screen names the account.
  user: null,
  tokenFieldOpen: false,
  incompatible: null,
};

// The secret open in the detail pane, or null.
export function openSecret() {
  if (state.selected === null) return null;
  return state.secrets.find((s) => s.id === state.selected) || null;
}

// Whether the narrow (phone) arrangement applies now.
export function isMobile() {
  return MOBILE_QUERY.matches;
}

// ---------------------------------------------------------------------------
// Forgetting the vault

const vaultForgetters = [];

// A module that keeps something of the open vault outside `state` (a cache, a
// drawing, a dialog, a run still waiting for an answer) registers here, once,
// how to forget it, beside where it keeps it.
export function forgetWithVault(forget) {
  vaultForgetters.push(forget);
}

// Forgets the open vault: its part of the state goes back to how the page
// starts, then every module forgets what it registered, in the order the
// modules registered (the lowest first); none relies on another's having run.
// Used when the vault leaves the screen (takeVaultOffScreen, vault.js) and
// when it comes onto it (showApp, signin.js).
export function forgetVault() {
  Object.assign(state, vaultAtRest());
  for (const forget of vaultForgetters) forget();
}
