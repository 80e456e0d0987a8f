// "Only the latest run counts", for work whose answers may arrive after the
// person has moved on.

// "Only the latest run counts": a refresh, an opening of a dialog, a form's
// life on screen each start a run, and what comes back for an earlier run is
// dropped. A run is any object (the editor keeps its own notes in it); `end`
// leaves no run current until the next `start`.
export function latestRun() {
  let current = null;
  return {
    start(run = {}) {
      current = run;
      return run;
    },
    end() {
      current = null;
    },
    get current() {
      return current;
    },
    isCurrent(run) {
      return run === current;
    },
  };
}
