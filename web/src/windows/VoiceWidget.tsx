/**
 * The voice widget (page "?view=voice"): the live spoken conversation with
 * its orb. Its content arrives with the voice session.
 */
export function VoiceWidget() {
  return <div className="voice-widget" data-view="voice" />;
}
