// The turn modules, made in dependency order in this one place: the record, the shared
// scope, the queue, the commands, the job poller, the agent turn and its follow-ups, the
// cloud and own-model sends, the send that picks between them, and retry. A module reaches
// another only through the operations handed to it here.

import { runAgentLoop as realRunAgentLoop } from "../../agent/loop/agentLoop";
import { MessageQueue, type MessageQueueStore } from "../../agent/loop/messageQueue";
import { AgentTurn } from "./agentTurn";
import { CloudTurn } from "./cloudTurn";
import { FollowUps } from "./followUps";
import { JobPoller } from "./jobPoller";
import { OwnModelTurn } from "./ownModelTurn";
import { RetryTurn } from "./retryTurn";
import { SendTurn } from "./sendTurn";
import { Store } from "./store";
import type { ChatLog } from "./storedJson";
import { TurnCommands } from "./turnCommands";
import { TurnQueue } from "./turnQueue";
import { TurnScope } from "./turnScope";
import { createDebugFlags, type ChatTurnsEnv, type ChatTurnsState } from "./turnState";

export interface TurnModules {
  log: ChatLog;
  store: Store<ChatTurnsState>;
  scope: TurnScope;
  queue: TurnQueue;
  /** The rooms' queues themselves, shared with the agent loop. */
  queues: MessageQueueStore;
  poller: JobPoller;
  agent: AgentTurn;
  followUps: FollowUps;
  cloud: CloudTurn;
  send: SendTurn;
  retry: RetryTurn;
}

/** What the front door keeps for itself: a loop's failure goes through its own entry. */
export interface TurnsDoor {
  onLoopError(roomId: string, error: unknown): void;
}

export function assembleTurns(env: ChatTurnsEnv, door: TurnsDoor): TurnModules {
  const log = env.log ?? console;
  const random = env.random ?? Math.random;
  const runLoop = env.runAgentLoop ?? realRunAgentLoop;
  const queues = env.queue ?? MessageQueue;
  const session = env.session;
  const store = new Store<ChatTurnsState>(
    {
      commandStates: {},
      pendingCommand: null,
      loopRooms: [],
      lastSentText: "",
      lastSubmittedJobId: null,
      inputText: "",
      inputSerial: 0,
      heldTexts: [],
    },
    (error) => log.warn("[ChatTurns] listener failed:", error),
  );
  const state = () => store.get();
  const set = (patch: Partial<ChatTurnsState>) => store.set(patch);
  const scope = new TurnScope(env, env.debugFlags ?? createDebugFlags());
  // The send is made last, over every other module; a queued text handed back reaches it
  // only after the queue's wait, long after this.
  let send!: SendTurn;
  const queue = new TurnQueue({
    scope,
    session,
    queue: queues,
    log,
    random,
    send: (text, roomId) => void send.handleSend(text, { roomId }),
  });
  const releaseQueue = (roomId: string) => queue.release(roomId);
  const commands = new TurnCommands({ scope, session, byom: env.byom });

  // A job's reply starts the agent loop, whose follow-ups are jobs again: the poller reaches
  // the agent turn through this lambda, which runs only once a reply arrives.
  let agent!: AgentTurn;
  const startLoop = (roomId: string, reply: Parameters<AgentTurn["startLoop"]>[1]) => agent.startLoop(roomId, reply);
  const poller = new JobPoller({
    env,
    session,
    log,
    iso: () => scope.iso(),
    clientId: () => scope.clientId(),
    guard: () => scope.guard(),
    isDeleted: (roomId) => scope.isDeleted(roomId),
    isCurrentRoom: (roomId) => scope.isCurrentRoom(roomId),
    debug: () => scope.debug,
    append: (roomId, message) => scope.append(roomId, message),
    clearPending: (roomId, jobId) => scope.clearPending(roomId, jobId),
    releaseQueue,
    setRunnerHints: (roomId, hints) => scope.setRunnerHints(roomId, hints),
    startReply: (key) => scope.startReply(key),
    startLoop,
  });
  const cloud = new CloudTurn({
    env,
    scope,
    session,
    log,
    set,
    releaseQueue,
    pollJob: (jobId, roomId, options) => poller.pollJob(jobId, roomId, options),
  });
  const followUps = new FollowUps({
    env,
    session,
    log,
    now: () => scope.now(),
    iso: () => scope.iso(),
    clientId: () => scope.clientId(),
    guard: () => scope.guard(),
    isDeleted: (roomId) => scope.isDeleted(roomId),
    isCloud: (settings) => scope.isCloud(settings),
    debugMode: () => scope.debug.debugMode,
    followUpLimit: () => scope.timings().followUp,
    promptInputs: (settings) => scope.promptInputs(settings),
    tierOf: (roomId) => scope.tierOf(roomId),
    modelHint: (settings, tier) => scope.modelHint(settings, tier),
    runnerHints: (roomId) => scope.runnerHintsOf(roomId),
    markStarted: (key) => scope.markStarted(key),
    submitJob: (request, roomId) => cloud.submitJob(request, roomId),
    clearPending: (roomId, jobId) => scope.clearPending(roomId, jobId),
    appendSystem: (roomId, text) => scope.appendSystem(roomId, text),
    byomConfig: (settings) => scope.byomConfig(settings),
  });
  agent = new AgentTurn({
    env,
    session,
    log,
    runLoop,
    queue: queues,
    state,
    set,
    now: () => scope.now(),
    iso: () => scope.iso(),
    guard: () => scope.guard(),
    isDeleted: (roomId) => scope.isDeleted(roomId),
    isCloud: (settings) => scope.isCloud(settings),
    isCurrentRoom: (roomId) => scope.isCurrentRoom(roomId),
    rememberFacts: (roomId) => scope.rememberFacts(roomId),
    isSharedRoom: (roomId) => scope.isSharedRoom(roomId),
    append: (roomId, message) => scope.append(roomId, message),
    submitSystemMessage: (roomId, text, queued) => followUps.submit(roomId, text, queued),
    reportLoopError: (roomId, error) => door.onLoopError(roomId, error),
  });
  const ownModel = new OwnModelTurn({ env, scope, session, releaseQueue, startLoop });
  send = new SendTurn({ env, scope, session, state, set, queue, commands, cloud, ownModel });
  const retry = new RetryTurn({
    scope,
    session,
    clock: env.clock,
    state,
    set,
    stopPoll: (roomId) => poller.stopPoll(roomId),
    send: (text, parentJobId) => void send.handleSend(text, { isRetry: true, parentJobId }),
  });
  return { log, store, scope, queue, queues, poller, agent, followUps, cloud, send, retry };
}
