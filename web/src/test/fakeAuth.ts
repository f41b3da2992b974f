// A stand-in for the BaaS auth client in tests. Use with
//   vi.mock("@supabase/auth-js", async () => (await import("<path>/test/fakeAuth")).authModule);
import { vi } from "vitest";

export interface FakeSession {
  access_token: string;
  user: { email: string };
}
type AuthListener = (event: string, session: FakeSession | null) => void;

// One instance per test file, also when modules are reloaded.
function create() {
  let session: FakeSession | null = null;
  const listeners = new Set<AuthListener>();

  const ok = <T>(data: T) => ({ data, error: null });

  const fakeAuth = {
    getSession: vi.fn(async () => ok({ session })),
    getUser: vi.fn(async (): Promise<unknown> => ok({ user: session?.user ?? null })),
    onAuthStateChange: vi.fn((fn: AuthListener) => {
      listeners.add(fn);
      return { data: { subscription: { unsubscribe: () => void listeners.delete(fn) } } };
    }),
    signInWithPassword: vi.fn(async (_c: { email: string; password: string }): Promise<unknown> => ok({})),
    signUp: vi.fn(async (_c: { email: string; password: string }): Promise<unknown> => ok({ session: null })),
    resetPasswordForEmail: vi.fn(async (_e: string, _o: { redirectTo: string }): Promise<unknown> => ok({})),
    initialize: vi.fn(async () => ({ error: null })),
    startAutoRefresh: vi.fn(async () => {}),
    stopAutoRefresh: vi.fn(async () => {}),
    signOut: vi.fn(async () => {
      setSession(null, "SIGNED_OUT");
      return { error: null };
    }),
  };

  /** Replaces the session and reports the change to the auth listeners. */
  function setSession(next: FakeSession | null, event = next ? "SIGNED_IN" : "SIGNED_OUT"): void {
    session = next;
    for (const l of [...listeners]) l(event, next);
  }

  function resetAuth(initial: FakeSession | null = null): void {
    session = initial;
    listeners.clear();
    for (const f of Object.values(fakeAuth)) f.mockClear();
  }

  // Made with `new`; a constructor that returns an object gives that object.
  const AuthClient = vi.fn(function (_options: unknown) {
    return fakeAuth;
  });
  const authModule = { AuthClient };

  const aSession = (token = "tok-1", email = "me@example.com"): FakeSession => ({
    access_token: token,
    user: { email },
  });
  return { fakeAuth, setSession, resetAuth, AuthClient, authModule, aSession };
}

const g = globalThis as { __peltoFakeAuth?: ReturnType<typeof create> };
const fake = (g.__peltoFakeAuth ??= create());
export const fakeAuth = fake.fakeAuth;
export const setSession = fake.setSession;
export const resetAuth = fake.resetAuth;
export const AuthClient = fake.AuthClient;
export const authModule = fake.authModule;
export const aSession = fake.aSession;
