// Our code tools against the bare libraries they wrap, on the same inputs, alternating.
import * as acorn from "acorn";
import * as prettier from "prettier/standalone";
import * as html from "prettier/plugins/html";
import * as babel from "prettier/plugins/babel";
import * as estree from "prettier/plugins/estree";
import * as postcssPlugin from "prettier/plugins/postcss";
import { loadCodeTools } from "../../../frontend/shell/codetools/load";
import { makeHtml, makeScript } from "./inputs";

export interface Figures {
  engine: string;
  worker: boolean;
  /** Longest stall of the page's own thread while formatting: ours, and prettier called in place. */
  longestPause: { ours: number; ref: number };
  check: { ours: number; ref: number };
  format: { ours: number; ref: number };
  sizes: { script: number; html: number };
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Runs f while a 5 ms ticker watches the thread; answers the longest gap between ticks. */
async function longestPause(f: () => Promise<unknown>): Promise<number> {
  let last = performance.now();
  let worst = 0;
  const ticker = setInterval(() => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    last = now;
  }, 5);
  await f();
  clearInterval(ticker);
  return Math.max(worst, performance.now() - last);
}

async function time(f: () => unknown): Promise<number> {
  const t0 = performance.now();
  await f();
  return performance.now() - t0;
}

export async function runBench(engine: string, rounds = 7): Promise<Figures> {
  const tools = await loadCodeTools();
  const script = makeScript(1_000_000);
  const page = makeHtml(200_000);
  if (tools.checkSource("big.js", script).length > 0) throw new Error("generated script does not parse");
  if (tools.checkSource("page.html", page).length > 0) throw new Error("generated page does not parse");

  const oursCheck = () => tools.checkSource("big.js", script);
  const refCheck = () => acorn.parse(script, { ecmaVersion: "latest", sourceType: "script", allowHashBang: true });
  const oursFormat = () => tools.formatSource("page.html", page);
  const refFormat = () =>
    prettier.format(page, { parser: "html", plugins: [html, babel, estree, postcssPlugin], printWidth: 100 });

  // Warm up both sides (loading, the worker's start, the engine's tiers), and make sure they agree.
  oursCheck();
  refCheck();
  const [a, b] = [await oursFormat(), await refFormat()];
  if (a !== b) throw new Error("our format differs from prettier's");

  const c = { ours: [] as number[], ref: [] as number[] };
  const f = { ours: [] as number[], ref: [] as number[] };
  for (let r = 0; r < rounds; r++) {
    // Alternate which side goes first so drift in the machine's state hits both.
    if (r % 2 === 0) {
      c.ours.push(await time(oursCheck));
      c.ref.push(await time(refCheck));
      f.ours.push(await time(oursFormat));
      f.ref.push(await time(refFormat));
    } else {
      c.ref.push(await time(refCheck));
      c.ours.push(await time(oursCheck));
      f.ref.push(await time(refFormat));
      f.ours.push(await time(oursFormat));
    }
  }
  const pauses = { ours: await longestPause(oursFormat), ref: await longestPause(refFormat) };
  return {
    engine,
    worker: typeof Worker !== "undefined",
    longestPause: pauses,
    check: { ours: median(c.ours), ref: median(c.ref) },
    format: { ours: median(f.ours), ref: median(f.ref) },
    sizes: { script: script.length, html: page.length },
  };
}
