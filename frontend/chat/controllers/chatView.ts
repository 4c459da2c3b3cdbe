// The page-level state the chat page's other parts lean on besides the
// conversation: the agent-tools flag as a reference that a step resuming
// after a wait reads (so it sees the flag of now, not of its start), the
// diary upkeep while agent tools are on, and a new e-mail address taken into
// the signed-in user here and in storage.

import { agentToolsActive } from "../../agent/loop/messageQueue";
import { USER_KEY } from "../../foundation/storageKeys";
import type { ChatUser } from "./records";
import type { ChatLog, ChatStorage } from "./storedJson";

export const ENSURE_DIARY_FAILED = "[ChatPage] ensureDiary failed:";

export interface ChatViewEnv {
  storage: ChatStorage;
  ensureDiary(): Promise<unknown>;
  session: { updateUser(patch: Partial<ChatUser>): void };
  log?: ChatLog;
}

export class ChatViewState {
  private readonly env: ChatViewEnv;
  private readonly log: ChatLog;
  private tools = false;

  constructor(env: ChatViewEnv) {
    this.env = env;
    this.log = env.log ?? console;
  }

  /** The flag as it is now. */
  agentTools = (): boolean => this.tools;

  /** The settings' flag changed (or the page opened): turning it on looks after the diary. */
  setAgentTools(flag: unknown): void {
    const on = agentToolsActive(flag);
    const turnedOn = on && !this.tools;
    this.tools = on;
    if (!turnedOn) return;
    // The diary is the model's business; a failure here must not stop the page.
    void Promise.resolve()
      .then(() => this.env.ensureDiary())
      .catch((error) => this.log.warn(ENSURE_DIARY_FAILED, error));
  }

  /** The service accepted a new address: it is the user's now, and not yet verified. */
  onEmailUpdated(address: string): void {
    const patch = { email: address, email_verified: false };
    this.env.session.updateUser(patch);
    let stored: unknown;
    try {
      const text = this.env.storage.getItem(USER_KEY);
      if (text === null) return;
      stored = JSON.parse(text);
    } catch {
      // A stored record that does not parse is left exactly as it is.
      return;
    }
    if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return;
    try {
      this.env.storage.setItem(USER_KEY, JSON.stringify({ ...stored, ...patch }));
    } catch (error) {
      this.log.warn("Failed to store the new e-mail address:", error);
    }
  }
}
