/** The screen-help dialog ("화면 봐줘"), shown over the chat view while open. */
export function ScreenHelpDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  void onClose;
  if (!open) return null;
  return null;
}
