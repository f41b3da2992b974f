import { minuteOfDay } from "../../coaching/activity";
import { todayString } from "../../store/dates";
import { useHelm } from "../HelmContext";
import { endOfDayBannerText } from "./figures";
import "./report.css";

/** The end-of-day banner between the chat header and the messages; evaluated at every drawing. */
export function EndOfDayBanner() {
  const { report, settings, coaching, setView } = useHelm();
  const now = new Date();
  const text = endOfDayBannerText(
    report.reportSeen,
    todayString(now),
    minuteOfDay(now),
    settings.settings.offWork,
    coaching.activityLog[0],
  );
  if (text === null) return null;
  return (
    <div className="eod-banner" role="status">
      <span className="eod-text">{text}</span>
      <button
        type="button"
        className="eod-open"
        onClick={() => {
          report.dismissReportBanner();
          setView("report");
        }}
      >
        리포트 보기
      </button>
      <button type="button" className="eod-close" aria-label="나중에" onClick={report.dismissReportBanner}>
        ×
      </button>
    </div>
  );
}
