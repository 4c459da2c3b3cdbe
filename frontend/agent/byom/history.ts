// What an own-model room has said so far. Own model servers keep no conversation, so every
// request carries the room's whole history; it lives only as long as the page.

export type ByomRole = "user" | "assistant";

export interface ByomMessage {
  role: ByomRole;
  content: string;
}

export interface RequestMessage {
  role: "system" | ByomRole;
  content: string;
}

export class ByomHistory {
  private readonly messages = new Map<string, ByomMessage[]>();
  private readonly prompts = new Map<string, string>();

  /** The room's list, oldest first; an unknown room starts empty. */
  getMessages(roomId: string): ByomMessage[] {
    let list = this.messages.get(roomId);
    if (!list) {
      list = [];
      this.messages.set(roomId, list);
    }
    return list;
  }

  addMessage(roomId: string, role: ByomRole, content: string): ByomMessage[] {
    const list = this.getMessages(roomId);
    list.push({ role, content });
    return list;
  }

  clear(roomId: string): void {
    this.messages.delete(roomId);
    this.prompts.delete(roomId);
  }

  clearAll(): void {
    this.messages.clear();
    this.prompts.clear();
  }

  setSystemPrompt(roomId: string, text: string): void {
    this.prompts.set(roomId, text);
  }

  getSystemPrompt(roomId: string): string | undefined {
    return this.prompts.get(roomId);
  }

  /** The room's system prompt as the first message (when there is one), then its history. */
  getRequestMessages(roomId: string): RequestMessage[] {
    const prompt = this.prompts.get(roomId);
    const head: RequestMessage[] =
      typeof prompt === "string" && prompt !== "" ? [{ role: "system", content: prompt }] : [];
    return [...head, ...this.getMessages(roomId)];
  }
}

/** The page's one history of own-model rooms. */
export const byomHistory = new ByomHistory();
