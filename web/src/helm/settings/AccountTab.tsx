import { authClient } from "../../app/auth";
import { PersonIcon } from "../../app/icons";
import { useHelm } from "../HelmContext";
import { SUPPORT_EMAIL, VERSION } from "./about";

/** The tab "계정": the account card and the logout button. */
export function AccountTab() {
  const { settingsHost } = useHelm();
  const email = settingsHost.email;
  const at = email.indexOf("@");
  const name = email === "" ? "게스트" : at >= 0 ? email.slice(0, at) : email;
  return (
    <>
      <div className="set-account">
        <span className="set-avatar">
          <PersonIcon />
        </span>
        <div>
          <div className="set-account-name">{name}</div>
          <div className="set-account-mail">{email !== "" ? email : "로그인하지 않음"}</div>
        </div>
      </div>
      <p className="set-lead">로그인 상태예요. 로그아웃하면 다시 로그인 화면으로 돌아가요.</p>
      <div className="set-actions">
        <button
          type="button"
          className="btn-ghost"
          onClick={() => {
            authClient.signOut().catch((e: unknown) => console.error("signOut error:", e));
          }}
        >
          로그아웃
        </button>
      </div>
      <p className="set-foot">
        PELTO {VERSION} · 문의{" "}
        <a href={`mailto:${SUPPORT_EMAIL}`} target="_blank" rel="noreferrer">
          {SUPPORT_EMAIL}
        </a>
      </p>
    </>
  );
}
