import { useHelm } from "../HelmContext";
import { Fixed, Row } from "./controls";
import { downloadExport, exportRecord } from "./settingsLogic";

/** The tab "데이터": export and the delete-all of the chat history. */
export function DataTab() {
  const { settings, plan, chats, settingsHost } = useHelm();
  const exportData = () => downloadExport(exportRecord(settings.latest.current, plan.currentMainTask, chats.chats));
  return (
    <>
      <p className="set-lead">모든 데이터는 이 PC에만 저장됩니다. 언제든 내보내고 지울 수 있어요.</p>
      <Row label="보관 기간" hint="지난 기록 자동 삭제 (곧 작동)">
        <Fixed>7일</Fixed>
      </Row>
      <div className="set-actions">
        <button
          type="button"
          className="btn-ghost"
          onClick={exportData}
        >
          전체 데이터 내보내기 (JSON)
        </button>
        <button
          type="button"
          className="set-danger"
          onClick={() => {
            if (!settingsHost.deleteArmed) {
              settingsHost.setDeleteArmed(true);
              return;
            }
            chats.deleteChats();
            settingsHost.setDeleteArmed(false);
          }}
        >
          {settingsHost.deleteArmed ? "정말 삭제할까요? (한 번 더 클릭)" : "모든 대화 기록 삭제"}
        </button>
      </div>
    </>
  );
}
