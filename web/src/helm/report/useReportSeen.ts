// The date on which the end-of-day banner was last dismissed
// (`tovu.reportSeen`), held by `Helm` and written at once.

import { useCallback, useMemo, useState } from "react";
import { todayString } from "../../store/dates";
import { keys, readText, writeRaw } from "../../store/storage";

export interface ReportSeen {
  reportSeen: string;
  /** Hides the banner until the next day. */
  dismissReportBanner(): void;
}

export function useReportSeen(): ReportSeen {
  const [reportSeen, setReportSeen] = useState(() => readText(keys.reportSeen, ""));
  const dismissReportBanner = useCallback(() => {
    const today = todayString();
    setReportSeen(today);
    writeRaw(keys.reportSeen, today);
  }, []);
  return useMemo(() => ({ reportSeen, dismissReportBanner }), [reportSeen, dismissReportBanner]);
}
