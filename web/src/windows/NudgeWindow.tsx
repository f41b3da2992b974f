/**
 * The nudge popup (page "?view=nudge"): the card that tells the user they
 * drifted from the main task. Its content arrives with the coaching loop.
 */
export function NudgeWindow() {
  return <div className="nudge-window" data-view="nudge" />;
}
