// With "?debug=true" in the page address the chat page's turns are reachable
// from the developer console and the end-to-end tests, which until the chat
// page exists are their only driver. It reaches nothing the page's other
// debug tools do not: the same requests, storage, shell and model client.

import { exposeOnDebugPage } from "../../foundation/debug";
import { isAgentLoopRunning } from "../../agent/loop/messageQueue";
import type { ChatTurnsController } from "./chatTurns";
import { startPageChat, type PageChat } from "./pageTurns";

let running: PageChat | null = null;

function chat(): PageChat {
  if (!running) throw new Error("No chat page is running");
  return running;
}

const CALLABLE = [
  "handleSend",
  "retryMessage",
  "pollJob",
  "submitSystemMessage",
  "answerPendingCommand",
  "isSharedRoom",
  "isPolling",
] as const;

const SESSION_CALLABLE = [
  "createRoom",
  "openRoom",
  "removeRoom",
  "loadRoomHistory",
  "fetchMembers",
  "shareRoom",
] as const;

/** A plain copy that crosses into the test driver. */
const plain = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export function exposeTurnsDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_TURNS_DEBUG__", {
    start: () => {
      if (!running) running = startPageChat();
    },
    stop: () => {
      running?.stop();
      running = null;
    },
    started: () => running !== null && running.session.state.loading === false,
    session: () => plain(chat().session.state),
    turns: () => plain(chat().turns.state),
    flags: () => chat().turns.debug,
    loopRunning: (roomId: string) => isAgentLoopRunning(roomId),
    call: (method: (typeof CALLABLE)[number], ...args: unknown[]) => {
      if (!CALLABLE.includes(method)) throw new Error(`Not a turn operation: ${method}`);
      const turns = chat().turns;
      const fn = turns[method] as (...a: unknown[]) => unknown;
      return fn.apply(turns, args as never) as ReturnType<ChatTurnsController[typeof method]>;
    },
    sessionCall: (method: (typeof SESSION_CALLABLE)[number], ...args: unknown[]) => {
      if (!SESSION_CALLABLE.includes(method)) throw new Error(`Not a session operation: ${method}`);
      const session = chat().session;
      const fn = session[method] as (...a: unknown[]) => unknown;
      return fn.apply(session, args);
    },
    // The live state and its changes, for measurements that cannot afford a copy per look.
    liveSession: () => chat().session.state,
    subscribeSession: (listener: () => void) => chat().session.subscribe(listener),
    setAgentTools: (flag: unknown) => chat().view.setAgentTools(flag),
    onEmailUpdated: (address: string) => chat().view.onEmailUpdated(address),
  });
}
