// One room's message list as a poll tick finds it: 2,000 service messages on screen (user,
// assistant and command-output triples, some without a time) and 50 optimistic messages of
// this client, then the tick that brings their service copies. Ours: confirm the optimistic
// ones, merge, order and fold. Reference: a plain Array.prototype.sort of the same 2,050
// records by time. Both run alternately in the same page, several rounds; medians.
import type { ChatMessage } from "../../frontend/chat/model/chatMessage";
import { mergeMessageLists } from "../../frontend/chat/model/order";
import { foldSystemOutputs, removeConfirmedOptimistic } from "../../frontend/chat/model/reconcile";

const ME = "client_me";
const START = Date.parse("2026-05-01T10:00:00.000Z");
const time = (i: number) => new Date(START + i * 1000).toISOString();
const EXEC = "Here is the plan.\n\n```exec\nls -la /home/user/workspace\n```";

function room() {
  const shown: ChatMessage[] = [];
  for (let i = 0; shown.length < 2000; i++) {
    const job = `job-${i}`;
    const at = 3 * i;
    shown.push({ role: "user", content: `[System: rules]\n\nann: question ${i}`, jobId: job, client_id: i % 3 ? ME : "client_b", nickname: "ann", ...(i % 17 === 5 ? {} : { createdAt: time(at) }) });
    shown.push({ role: "assistant", content: i % 2 ? EXEC : `Answer ${i} with some words in it.`, jobId: job, client_id: ME, createdAt: time(at + 1) });
    if (i % 2 && shown.length < 2000) {
      shown.push({ role: "user", content: `SYSTEM: [exit code: 0]\nfile-${i}.txt`, jobId: `job-${i}-out`, client_id: ME, nickname: "SYSTEM", createdAt: time(at + 2) });
    }
  }
  const optimistic: ChatMessage[] = [];
  const incoming: ChatMessage[] = [];
  for (let i = 0; i < 50; i++) {
    const at = 10_000 + i;
    optimistic.push({ role: "user", content: `new question ${i}`, jobId: `temp-${i}`, client_id: ME, nickname: "ann", createdAt: time(at) });
    incoming.push({ role: "user", content: `[System: rules]\n\nann: new question ${i}`, jobId: `new-${i}`, client_id: ME, nickname: "ann", createdAt: time(at) });
  }
  return { current: [...shown, ...optimistic], incoming };
}

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// The page's clock is coarse (WebKit rounds it to protect against timing attacks), so each
// sample repeats the work until 40 ms have passed and counts the repetitions.
function sample(work: () => number): number {
  let sink = 0;
  let count = 0;
  const start = performance.now();
  let elapsed = 0;
  while (elapsed < 40) {
    sink += work();
    count++;
    elapsed = performance.now() - start;
  }
  if (sink < 0) throw new Error("unreachable");
  return elapsed / count;
}

export function run(rounds = 15) {
  const { current, incoming } = room();
  const records = current;
  const ours: number[] = [];
  const ref: number[] = [];
  const byTime = (a: ChatMessage, b: ChatMessage) => (Date.parse(a.createdAt ?? "") || 0) - (Date.parse(b.createdAt ?? "") || 0);
  const pipeline = () => foldSystemOutputs(mergeMessageLists(removeConfirmedOptimistic(current, incoming, ME), incoming), false).length;
  const plainSort = () => records.slice().sort(byTime).length;
  for (let r = 0; r < rounds; r++) {
    ours.push(sample(pipeline));
    ref.push(sample(plainSort));
  }
  const sink = 0;
  // The answer must be right before its time counts: 50 optimistic copies replaced, outputs folded.
  const check = foldSystemOutputs(mergeMessageLists(removeConfirmedOptimistic(current, incoming, ME), incoming), false);
  const temp = check.filter((m) => m.jobId?.startsWith("temp-")).length;
  const folded = check.filter((m) => m.commandOutput !== undefined).length;
  return { engine: navigator.userAgent, records: records.length, ours: median(ours), ref: median(ref), temp, folded, size: check.length, sink };
}
