// The token balance: fetched from the service, a debug override laid over it, and the
// "granted" notice of a daily grant, which hides itself after 5 seconds.

import { messageOf } from "../../foundation/errors";
import type { ChatService } from "../api/service";
import { readTokenBalance } from "../api/tokens";
import { redactText } from "../api/redact";
import type { TokenBalance } from "./records";
import type { ChatClock, ChatSessionState } from "./sessionState";
import type { ChatLog } from "./storedJson";

export const GRANT_NOTICE_MS = 5_000;

export interface BalanceContext {
  service: ChatService;
  clock: ChatClock;
  log: ChatLog;
  debug?(): { debugMode?: boolean; balanceOverride?: number | null };
  guard(): () => boolean;
  state(): ChatSessionState;
  set(patch: Partial<ChatSessionState>): void;
}

export class TokenBalanceWatch {
  private grantTimer: unknown = null;

  constructor(private readonly ctx: BalanceContext) {}

  async fetch(): Promise<void> {
    const ok = this.ctx.guard();
    try {
      const answer = await this.ctx.service.tokens.balance();
      const read = readTokenBalance(answer.body);
      if (!ok() || !answer.ok || !read) return;
      const balance: TokenBalance = {
        balance: read.balance,
        granted: read.granted,
        daily_grant: read.daily_grant,
        max_balance: read.max_balance,
        total_spent: read.total_spent,
      };
      const override = this.ctx.debug?.().balanceOverride;
      if (typeof override === "number") {
        balance.balance = override;
        balance.debug_override = true;
      }
      const granted = typeof balance.granted === "number" && balance.granted > 0 ? balance.granted : null;
      this.ctx.set({ tokenBalance: balance, ...(granted !== null ? { grantedNotice: granted } : {}) });
      if (granted !== null) {
        this.stop();
        this.grantTimer = this.ctx.clock.setTimeout(() => {
          this.grantTimer = null;
          this.ctx.set({ grantedNotice: null });
        }, GRANT_NOTICE_MS);
      }
    } catch (error) {
      this.ctx.log.error("Failed to fetch token balance:", redactText(messageOf(error)));
    }
  }

  /** A debug balance replaces the shown one at once; the next fetches keep applying it. */
  showOverride(value: number): void {
    const shown = this.ctx.state().tokenBalance;
    if (shown) this.ctx.set({ tokenBalance: { ...shown, balance: value, debug_override: true } });
  }

  /** The grant notice's timer goes (a page reset, the page gone). */
  stop(): void {
    if (this.grantTimer !== null) this.ctx.clock.clearTimeout(this.grantTimer);
    this.grantTimer = null;
  }
}
