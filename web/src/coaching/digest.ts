// The stored products of the coaching loop: the day's log (`tovu.rawLog`),
// the last digest's sessions (`tovu.aiSessions`) and the context
// (`tovu.context`), and how a digest answer changes them.

import { isRecord, keys, readJson, writeJson, writeRaw } from "../store/storage";
import { dateString } from "../store/dates";
import { contextToText, type ActivityContext, type ActivityEntry } from "./activity";

/** One session of a digest; times "HH:MM". */
export interface DigestSession {
  label: string;
  category: string;
  start: string;
  end: string;
  apps: string[];
}

/** The `digest_activity` answer. */
export interface Digest {
  sessions: DigestSession[];
  currentFocus: string;
  status: string;
  escapeSignal: string;
  oneLiner: string;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

function toSession(v: unknown): DigestSession | null {
  if (!isRecord(v)) return null;
  return {
    label: str(v.label),
    category: str(v.category),
    start: str(v.start),
    end: str(v.end),
    apps: Array.isArray(v.apps) ? v.apps.filter((a): a is string => typeof a === "string") : [],
  };
}

function toSessions(v: unknown): DigestSession[] {
  if (!Array.isArray(v)) return [];
  return v.map(toSession).filter((s): s is DigestSession => s !== null);
}

function toEntry(v: unknown): ActivityEntry | null {
  if (!isRecord(v)) return null;
  return { app: str(v.app), title: str(v.title), time: str(v.time) };
}

/** The stored log when it is today's and a list, else empty. */
export function loadRawLog(today: string): ActivityEntry[] {
  const v = readJson(keys.rawLog);
  if (!isRecord(v) || v.date !== today || !Array.isArray(v.log)) return [];
  return v.log.map(toEntry).filter((e): e is ActivityEntry => e !== null);
}

/** Writes the log stamped with today's date; a refused write is ignored. */
export function storeRawLog(log: readonly ActivityEntry[], today: string): void {
  writeJson(keys.rawLog, { date: today, log });
}

/** The stored sessions of today's last digest, else empty. */
export function loadAiSessions(today: string): DigestSession[] {
  const v = readJson(keys.aiSessions);
  if (!isRecord(v) || v.date !== today || !Array.isArray(v.sessions)) return [];
  return toSessions(v.sessions);
}

/** The stored context when it was updated on today's local date, else null. */
export function loadContext(now: Date): ActivityContext | null {
  const v = readJson(keys.context);
  if (!isRecord(v) || typeof v.updatedAt !== "number" || !Number.isFinite(v.updatedAt)) return null;
  if (dateString(new Date(v.updatedAt)) !== dateString(now)) return null;
  return {
    updatedAt: v.updatedAt,
    currentFocus: str(v.currentFocus),
    status: str(v.status),
    escapeSignal: str(v.escapeSignal),
    oneLiner: str(v.oneLiner),
    sessions: toSessions(v.sessions),
  };
}

/** Reads an answer of `digest_activity` (every member may be missing). */
export function readDigest(v: unknown): Digest {
  const r = isRecord(v) ? v : {};
  return {
    sessions: toSessions(r.sessions),
    currentFocus: str(r.currentFocus),
    status: str(r.status),
    escapeSignal: str(r.escapeSignal),
    oneLiner: str(r.oneLiner),
  };
}

/** What a digest answer changes; `null` members leave the current value as it is. */
export interface DigestUpdate {
  sessions: DigestSession[] | null;
  context: ActivityContext | null;
}

/** Applies a digest answer received at `now`: stores the sessions and the context it carries. */
export function applyDigest(d: Digest, now: Date): DigestUpdate {
  let sessions: DigestSession[] | null = null;
  let context: ActivityContext | null = null;
  if (d.sessions.length > 0) {
    sessions = d.sessions;
    writeJson(keys.aiSessions, { date: dateString(now), sessions });
  }
  if (d.currentFocus !== "" || d.oneLiner !== "" || d.status !== "") {
    context = {
      updatedAt: now.getTime(),
      currentFocus: d.currentFocus,
      status: d.status !== "" ? d.status : "normal",
      escapeSignal: d.escapeSignal,
      oneLiner: d.oneLiner,
      sessions: d.sessions,
    };
    writeJson(keys.context, context);
    writeRaw(keys.contextText, contextToText(context));
  }
  return { sessions, context };
}
