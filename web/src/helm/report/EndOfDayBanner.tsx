/** The end-of-day banner between the chat header and the messages. */
export function EndOfDayBanner() {
  return null;
}
