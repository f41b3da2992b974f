// The user's own reasons why an app was needed (`tovu.exceptions`), kept to
// the last 50. The nudge popup appends with one read, append and write.

import { EXCEPTIONS_KEPT, keys, writeRaw, type ExceptionEntry } from "../store/storage";

/**
 * Appends an entry to the stored list and keeps the last 50. A stored value
 * that is not a JSON list is left as it is and nothing is stored; returns
 * whether the entry was stored.
 */
export function appendExceptionEntry(entry: ExceptionEntry): boolean {
  let list: unknown;
  try {
    // A store that cannot be read is not taken for an empty list.
    list = JSON.parse(window.localStorage.getItem(keys.exceptions) ?? "[]");
  } catch {
    return false;
  }
  if (!Array.isArray(list)) return false;
  return writeRaw(keys.exceptions, JSON.stringify([...list, entry].slice(-EXCEPTIONS_KEPT)));
}
