import { useEffect, useState, type ReactNode } from "react";
import { authClient, type AuthSession } from "./auth";
import { LoginPage } from "./LoginPage";

/** Shows its children while a session exists, else the sign-in page. */
export function AuthGate({ children }: { children: ReactNode }) {
  const [session, setSession] = useState<AuthSession | null>(null);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let live = true;
    authClient
      .getSession()
      .then(({ data }) => {
        if (!live) return;
        setSession(data.session);
        setReady(true);
      })
      .catch(() => {
        if (live) setReady(true);
      });
    const { data } = authClient.onAuthStateChange((_event, s) => {
      if (live) setSession(s);
    });
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, []);

  if (!ready) return null;
  return session ? <>{children}</> : <LoginPage />;
}
