import type { ReactNode } from "react";
import { BackIcon } from "../../app/icons";
import { useHelm } from "../HelmContext";
import type { SettingsTab } from "../views";
import { AccountTab } from "./AccountTab";
import { DataTab } from "./DataTab";
import { ExcludeTab } from "./ExcludeTab";
import { GeneralTab } from "./GeneralTab";
import { NotiTab } from "./NotiTab";
import { PrivacyTab } from "./PrivacyTab";
import { VoiceTab } from "./VoiceTab";
import "./settings.css";

const TABS: [SettingsTab, string][] = [
  ["general", "일반"],
  ["exclude", "수집 제외"],
  ["privacy", "프라이버시"],
  ["noti", "알림"],
  ["voice", "음성·대화"],
  ["data", "데이터"],
  ["account", "계정"],
];

const TAB_TITLES: Record<SettingsTab, string> = {
  general: "일반",
  exclude: "수집 제외",
  privacy: "로그가 어떻게 쌓이나요",
  noti: "알림",
  voice: "음성·대화",
  data: "데이터",
  account: "계정",
};

const TAB_BODIES: Record<SettingsTab, () => ReactNode> = {
  general: GeneralTab,
  exclude: ExcludeTab,
  privacy: PrivacyTab,
  noti: NotiTab,
  voice: VoiceTab,
  data: DataTab,
  account: AccountTab,
};

/** The settings view ("settings") with its seven tabs. */
export function SettingsView() {
  const { setView, settingsTab, setSettingsTab } = useHelm();
  const Body = TAB_BODIES[settingsTab];
  return (
    <main className="helm settingsview">
      <nav className="settings-tabs" aria-label="설정 탭">
        <button type="button" className="view-back" aria-label="뒤로" onClick={() => setView("chat")}>
          <BackIcon /> 설정
        </button>
        {TABS.map(([tab, text]) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={tab === settingsTab}
            className={tab === settingsTab ? "settings-tab on" : "settings-tab"}
            onClick={() => setSettingsTab(tab)}
          >
            {text}
          </button>
        ))}
      </nav>
      <section className="settings-body" role="tabpanel" aria-label={TAB_TITLES[settingsTab]}>
        <h1 className="settings-title">{TAB_TITLES[settingsTab]}</h1>
        <div className={`set-group tab-${settingsTab}`}>
          <Body />
        </div>
      </section>
    </main>
  );
}
