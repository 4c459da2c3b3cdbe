// The page's life as every session module sees it: its reset count, whether it is gone,
// and whether the stored identity is still the one it shows. Every step that waits notes
// the scope (`guard`) before the wait and drops its result when it changed: an answer that
// arrives after a sign-out, a sign-in or a page reset touches nothing.

import { CLIENT_ID_KEY, TOKEN_KEY, USER_KEY } from "../../foundation/storageKeys";
import { readStoredText, type ChatStorage } from "./storedJson";

export interface ScopeContext {
  storage: ChatStorage;
  sessionKey(): string;
  /** The client id the page shows. */
  shownClientId(): string;
}

export class SessionScope {
  /** Raised by every page reset and by dispose: work of an older page drops its results. */
  gen = 0;
  disposed = false;
  /** Set once the first session check has been asked for; no background work runs before. */
  started = false;

  constructor(private readonly ctx: ScopeContext) {}

  storedClientId(): string | null {
    return readStoredText(this.ctx.storage, CLIENT_ID_KEY);
  }

  /** The page still shows the stored identity. */
  isCurrentSession(): boolean {
    return !this.disposed && this.ctx.shownClientId() === this.storedClientId();
  }

  /** A check that the session, the identity and the page are still those of now. */
  guard(): () => boolean {
    const key = this.ctx.sessionKey();
    const gen = this.gen;
    return () => !this.disposed && gen === this.gen && this.ctx.sessionKey() === key && this.isCurrentSession();
  }

  /** Whether this page holds a signed-in session (a stored user or token). */
  sessionHeld(): boolean {
    return readStoredText(this.ctx.storage, USER_KEY) !== null || readStoredText(this.ctx.storage, TOKEN_KEY) !== null;
  }
}
