// The signed-in session: the first check and the re-checks (every minute while the page
// shows, on focus), a restriction the check or a room raises, sign-in (the claim gets a
// few seconds, then the page reloads), sign-out, and the page reset that follows a
// sign-out or an expired session. It writes only to the session's record.

import { BAN_INFO_KEY, OAUTH_PENDING_KEY, USER_KEY } from "../../foundation/storageKeys";
import { messageOf } from "../../foundation/errors";
import { redactText } from "../api/redact";
import type { ChatService } from "../api/service";
import type { BanInfo, ChatUser } from "./records";
import type { SessionScope } from "./sessionScope";
import type {
  ChatClock,
  ChatIdentity,
  ChatSessionState,
  RequestTimeouts,
  ResetReason,
  SessionReset,
} from "./sessionState";
import { SESSION_EXPIRED_NOTICE } from "./sessionTexts";
import { readStoredText, removeStored, writeStoredJson, type ChatLog, type ChatStorage } from "./storedJson";

export const RECHECK_MS = 60_000;

export interface CheckContext {
  service: ChatService;
  log: ChatLog;
  storage: ChatStorage;
  clock: ChatClock;
  identity: ChatIdentity;
  timeouts: RequestTimeouts;
  scope: SessionScope;
  isHidden(): boolean;
  resetMounts(): void;
  reload(): void;
  navigate(path: string, options?: { replace?: boolean }): void;
  onPageReset?(reset: SessionReset): void;
  state(): ChatSessionState;
  set(patch: Partial<ChatSessionState>): void;
  /** The room claim and the user's room list after a sign-in. */
  syncRooms(): Promise<void>;
  /** The first check is over, whatever it answered. */
  afterFirstCheck(): void;
  /** A page reset: the restore, every poll, request and timer of the old page go. */
  endPageWork(): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export class SessionCheck {
  private checking = false;
  private recheckTimer: unknown = null;
  private readonly handledResets = new Set<string>();

  constructor(private readonly ctx: CheckContext) {}

  /** Runs the first session check and starts the re-checks. */
  start(): void {
    this.scheduleRecheck();
    void this.validateSession(true);
  }

  stop(): void {
    if (this.recheckTimer !== null) this.ctx.clock.clearTimeout(this.recheckTimer);
    this.recheckTimer = null;
  }

  private scheduleRecheck(): void {
    this.recheckTimer = this.ctx.clock.setTimeout(() => {
      this.recheckTimer = null;
      if (this.ctx.scope.disposed) return;
      this.maybeRecheck();
      this.scheduleRecheck();
    }, RECHECK_MS);
  }

  /** A re-check, unless the page is hidden or holds no session. */
  maybeRecheck(): void {
    if (this.ctx.isHidden() || !this.ctx.scope.sessionHeld()) return;
    void this.validateSession(false);
  }

  /**
   * Another page instance changed the client id: a re-check while a session is held,
   * else the page resets as signed out. Answers whether the page was reset.
   */
  clientIdChanged(): boolean {
    if (this.ctx.scope.sessionHeld()) {
      void this.validateSession(false);
      return false;
    }
    this.ctx.resetMounts();
    const clientId = this.ctx.scope.storedClientId() ?? this.ctx.identity.getClientId();
    this.ctx.set({ user: null, sessionReset: { clientId, reason: "logout" } });
    this.pageReset({ clientId, reason: "logout" });
    return true;
  }

  async validateSession(initial = false): Promise<void> {
    const { ctx } = this;
    const scope = ctx.scope;
    if (this.checking || scope.disposed) return;
    this.checking = true;
    try {
      const key = ctx.identity.sessionKey();
      const gen = scope.gen;
      const stale = () => scope.disposed || gen !== scope.gen || ctx.identity.sessionKey() !== key;
      const held = scope.sessionHeld();
      const clientId = scope.storedClientId();
      const answer = await ctx.service.session.me(clientId);
      if (stale()) return;
      if (answer.status === 401 || answer.status === 404) {
        if (held) this.resetSession("expired");
        else ctx.set({ user: null });
        return;
      }
      if (answer.status === 403) {
        const body = isRecord(answer.body) ? answer.body : {};
        if (body.banned) this.raiseCheckRestriction(body);
        return;
      }
      if (!answer.ok) return;
      if (!isRecord(answer.body)) return;
      if (answer.body.banned) {
        this.raiseCheckRestriction(answer.body);
        return;
      }
      removeStored(ctx.storage, BAN_INFO_KEY, ctx.log);
      writeStoredJson(ctx.storage, USER_KEY, answer.body, ctx.log);
      ctx.set({ banInfo: null, user: answer.body as ChatUser });
      if (initial) {
        const again = scope.guard();
        await ctx.syncRooms();
        if (!again()) return;
        if (readStoredText(ctx.storage, OAUTH_PENDING_KEY) === "true") {
          removeStored(ctx.storage, OAUTH_PENDING_KEY, ctx.log);
          ctx.reload();
        }
      }
    } catch {
      // A failed check leaves the session as it was; the next one tries again.
    } finally {
      this.checking = false;
      if (ctx.state().loading && !scope.disposed) ctx.afterFirstCheck();
    }
  }

  private raiseCheckRestriction(body: Record<string, unknown>): void {
    const ban = isRecord(body.ban_info) ? body.ban_info : body;
    writeStoredJson(this.ctx.storage, BAN_INFO_KEY, ban, this.ctx.log);
    this.ctx.set({ banInfo: ban });
  }

  /** A restriction from a room or job answer: shown at once, stored, and no room poll runs under it. */
  setRestriction(ban: BanInfo | null): void {
    if (!this.ctx.scope.isCurrentSession()) return;
    try {
      if (ban) this.ctx.storage.setItem(BAN_INFO_KEY, JSON.stringify(ban));
      else this.ctx.storage.removeItem(BAN_INFO_KEY);
    } catch {
      // The restriction holds for this page whether or not it could be stored.
    }
    this.ctx.set({ restriction: ban, banInfo: ban });
  }

  resetSession(reason: ResetReason): void {
    this.ctx.resetMounts();
    const clientId = this.ctx.identity.signOutLocally();
    const reset = { clientId, reason };
    this.ctx.set({ user: null, sessionReset: reset });
    this.pageReset(reset);
  }

  /** After the sign-in dialog: the user is stored, the claim gets up to 5 s, then the page reloads. */
  async login(user: ChatUser, openRoom: string | null): Promise<void> {
    const { ctx } = this;
    if (openRoom) {
      ctx.service.session
        .claimOpenRoom(ctx.state().clientId, openRoom)
        .catch((error) => ctx.log.error("Failed to claim room:", redactText(messageOf(error))));
    }
    writeStoredJson(ctx.storage, USER_KEY, user, ctx.log);
    ctx.set({ sessionReset: null, user, loading: false });
    let timer: unknown = null;
    const bound = new Promise<void>((resolve) => {
      timer = ctx.clock.setTimeout(resolve, ctx.timeouts.claimWait);
    });
    await Promise.race([ctx.syncRooms(), bound]);
    ctx.clock.clearTimeout(timer);
    if (!ctx.scope.disposed) ctx.reload();
  }

  /** Tells the service to end the session (with the token, so it can revoke it), then resets here. */
  async logout(): Promise<void> {
    try {
      await this.ctx.service.session.logout();
    } catch {
      // Signing out here goes on whatever the service said.
    }
    if (!this.ctx.scope.disposed) this.resetSession("logout");
  }

  private pageReset(reset: SessionReset): void {
    const { ctx } = this;
    if (this.handledResets.has(reset.clientId)) return;
    this.handledResets.add(reset.clientId);
    ctx.scope.gen++;
    ctx.endPageWork();
    ctx.set({
      clientId: reset.clientId,
      rooms: [],
      messages: [],
      hasMoreHistory: false,
      currentRoom: null,
      pendingJobs: {},
      members: [],
      membersKnown: false,
      isOwner: false,
      tierChoices: {},
      tokenBalance: null,
      grantedNotice: null,
      visibility: "private",
      roomError: "",
      roomNotice: reset.reason === "expired" ? SESSION_EXPIRED_NOTICE : "",
    });
    ctx.onPageReset?.(reset);
    ctx.navigate("/", { replace: true });
  }
}
