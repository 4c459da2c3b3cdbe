// Per-room loop state and the messages a user types while a loop runs in that room. A
// queued message either rides along with the loop's next follow-up (its sender hears
// {batched: true}) or is handed back to its sender once the loop ends (the sender hears its
// own text and sends it as an ordinary message).

/** What a queued sender's promise settles with. `dropped` marks a room that was removed. */
export type QueueSettlement = string | { batched: true; dropped?: true };

export interface QueuedInput {
  message: string;
  resolve: (value: QueueSettlement) => void;
}

export interface RoomLoopState {
  running: boolean;
  /** Commands attempted in the active loop; 0 when idle. */
  depth: number;
  /** Oldest first. */
  queue: QueuedInput[];
}

export const BATCHED: { batched: true } = Object.freeze({ batched: true as const });
const DROPPED: { batched: true; dropped: true } = Object.freeze({ batched: true as const, dropped: true as const });

/** Takes the oldest entry of a state and hands its text back to its sender. */
export function takeNext(roomId: string, state: RoomLoopState): QueuedInput | undefined {
  const entry = state.queue.shift();
  if (!entry) return undefined;
  console.log("[MessageQueue] Draining next message for room", roomId, ":", entry.message);
  entry.resolve(entry.message);
  return entry;
}

/** Takes every entry of a state, oldest first, settling none of them. */
export function takeAll(state: RoomLoopState): QueuedInput[] {
  return state.queue.splice(0, state.queue.length);
}

export class MessageQueueStore {
  private readonly rooms = new Map<string, RoomLoopState>();

  getRoom(roomId: string): RoomLoopState {
    let state = this.rooms.get(roomId);
    if (!state) {
      state = { running: false, depth: 0, queue: [] };
      this.rooms.set(roomId, state);
    }
    return state;
  }

  isRunning(roomId: string): boolean {
    return this.rooms.get(roomId)?.running ?? false;
  }

  setRunning(roomId: string, running: boolean): void {
    this.getRoom(roomId).running = running;
  }

  enqueue(roomId: string, message: string): Promise<QueueSettlement> {
    const state = this.getRoom(roomId);
    return new Promise((resolve) => state.queue.push({ message, resolve }));
  }

  drainNext(roomId: string): QueuedInput | undefined {
    const state = this.rooms.get(roomId);
    return state ? takeNext(roomId, state) : undefined;
  }

  hasQueued(roomId: string): boolean {
    return (this.rooms.get(roomId)?.queue.length ?? 0) > 0;
  }

  drainQueue(roomId: string): QueuedInput[] {
    const state = this.rooms.get(roomId);
    return state ? takeAll(state) : [];
  }

  /**
   * Forgets a room that was removed on this client. Its waiting senders are settled as
   * batched and dropped: there is no room left to send their text to, and a promise that
   * never settles would leave their queue notice up for good. A loop still running there
   * keeps its own state object and ends on its own.
   */
  removeRoom(roomId: string): void {
    const state = this.rooms.get(roomId);
    if (!state) return;
    this.rooms.delete(roomId);
    for (const entry of takeAll(state)) entry.resolve(DROPPED);
  }
}

/** The page's one queue. */
export const MessageQueue = new MessageQueueStore();

export function isAgentLoopRunning(roomId: string): boolean {
  return MessageQueue.isRunning(roomId);
}

export function queueMessageDuringLoop(roomId: string, message: string): Promise<QueueSettlement> {
  console.log("[AgentLoop] Queuing message for room", roomId, "(loop in progress)");
  return MessageQueue.enqueue(roomId, message);
}

/** Hands the oldest queued text back, but only while no loop runs in the room. */
export function releaseNextQueuedMessage(roomId: string): QueuedInput | undefined {
  if (MessageQueue.isRunning(roomId)) return undefined;
  return MessageQueue.drainNext(roomId);
}

/** Settles and forgets the queue of a room the user removed. */
export function discardRoomQueue(roomId: string): void {
  MessageQueue.removeRoom(roomId);
}

export function agentToolsActive(flag: unknown): boolean {
  return flag === true;
}
