// Measurements for bench/message-view on a debug page: how long replies of hostile shapes
// (delimiter runs the Markdown parser pairs up, headings it matches up, long words without
// blanks) hold the page,
// with agent tools on so that workspace mentions are looked for too.
import type { ChatMessage } from "../chat/model/chatMessage";
import { exposeOnDebugPage } from "../foundation/debug";
import { renderRoom } from "./messageViewBench";

const SHAPES: Record<string, () => string[]> = {
  "*a_ x9999": () => ["*a_".repeat(9_999)],
  "*a_ x9999, five replies": () => Array.from({ length: 5 }, (_, i) => "*a_".repeat(9_999) + i),
  "*_ x14500": () => ["*_".repeat(14_500)],
  "29,000 letters": () => ["Zm9vYmFy".repeat(3_625)],
  "4,800 setext headings": () => ["a\n===\n".repeat(4_833)],
  "7,000 list items": () => ["- a\n".repeat(7_250)],
  "29,000 hex digits and dots": () => ["0123456789abcdef.".repeat(1_700)],
  // An ordinary long answer, for comparison.
  "prose of 29,000 characters": () =>
    Array.from(
      { length: 290 },
      (_, i) => `Step ${i}: edit **src/main.ts** and see README.md, then [the docs](https://e.invalid/${i}).`,
    ),
};

/** Renders the shape's replies as a room and answers the render's time and the longest the
 * page was held at a time (render included) until `settleMs` passed without work. */
function hold(shape: string, settleMs = 1500): Promise<{ render: number; longestHold: number }> {
  const make = SHAPES[shape];
  if (!make) return Promise.reject(new Error("no shape " + shape));
  const messages: ChatMessage[] = make().map((content, i) => ({
    role: "assistant",
    content,
    jobId: `hostile-${i}`,
    createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
  }));
  const { ms: render, element, root } = renderRoom(messages);
  return new Promise((resolve) => {
    let last = performance.now();
    let longestHold = render;
    let quietSince = last;
    const tick = () => {
      const now = performance.now();
      const gap = now - last;
      longestHold = Math.max(longestHold, gap);
      if (gap > 20) quietSince = now;
      last = now;
      if (now - quietSince < settleMs) setTimeout(tick, 0);
      else {
        root.unmount();
        element.remove();
        resolve({ render, longestHold });
      }
    };
    setTimeout(tick, 0);
  });
}

export function exposeHostileRepliesBench(): void {
  exposeOnDebugPage("__OSTRILON_HOSTILE_REPLIES_BENCH__", { shapes: () => Object.keys(SHAPES), hold });
}
