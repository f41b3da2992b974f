/** The tab "수집 제외": the apps the privacy filter leaves out, nothing editable. */
export function ExcludeTab() {
  return (
    <>
      <p className="set-lead">
        여기 등록된 앱은 활동 수집을 아예 하지 않습니다. 카카오톡·뱅킹 같은 민감 앱은 기본으로 제외돼요.
      </p>
      <div className="set-group">
        <div className="set-row">
          <div className="set-label">카카오톡 · 뱅킹 앱</div>
          <span className="set-badge">기본 제외</span>
        </div>
      </div>
      <p className="set-note">앱 직접 추가 설정은 곧 지원됩니다.</p>
    </>
  );
}
