export interface ScreenHelpDialogProps {
  open: boolean;
  onClose: () => void;
}

/** The screen-help dialog ("화면 봐줘"), shown over the chat view while open. */
export function ScreenHelpDialog(_props: ScreenHelpDialogProps) {
  return null;
}
