import { keys, readRaw } from "../store/storage";

export type HelmView = "onboarding" | "task" | "chat" | "report" | "graph" | "settings";

export type SettingsTab = "general" | "exclude" | "privacy" | "noti" | "voice" | "data" | "account";

/** The first view after the page loads, from the stored onboarding flag and main task. */
export function initialView(): HelmView {
  const mainTask = readRaw(keys.mainTask) ?? "";
  if (readRaw(keys.onboarded) !== "1" && mainTask === "") return "onboarding";
  return mainTask !== "" ? "chat" : "task";
}
