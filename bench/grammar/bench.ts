// Times parseExecBlocks on a 1 MB ordinary reply (budget 20 ms) and on 200 KB replies built
// to trip a scanner that goes back over text it has read: 10,000 fence lines that never
// close, and the inline opener repeated without its closing. Their time per KB is set
// against the ordinary reply's (goal: at most twice). Two more shapes that stop the inline
// search at every opener are shown as comments, each at 200 and 400 KB, so a growth in the
// time per KB shows. Prints the comment lines, then the RATIO lines.
import { parseExecBlocks } from "../../frontend/agent/grammar/execGrammar";

// One round when bench/run-all --quick only checks that the benchmark still runs.
const ROUNDS = process.env.OSTRILON_BENCH_QUICK ? 1 : 15;
const WARM_UP = 3;

/**
 * About `bytes` of the replies the model writes: headings, paragraphs with inline code,
 * lists, ordinary code blocks of short lines, now and then the inline form written as inline
 * code, and one exec fence at the end.
 */
function ordinaryReply(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const section = [
      `## Step ${i}\n\nThe **function** \`total${i}\` now reads its input once, keeps a running total and returns early when the list is empty.\n`,
      `- keep \`items${i}\` sorted\n- drop the cache on reset\n- log the count\n`,
      "```ts\n" +
        `export function total${i}(items: number[]): number {\n` +
        "  if (items.length === 0) return 0;\n" +
        "  let sum = 0;\n" +
        "  for (const item of items) sum += item;\n" +
        "  return sum;\n" +
        "}\n```\n",
      i % 5 === 2 ? "You can also write `(exec: `ls`)` inline to run a command.\n" : "",
    ].join("\n");
    parts.push(section);
    size += section.length;
  }
  parts.push("```exec\nls -la /home/user/workspace\n```\n");
  return parts.join("\n");
}

/** Every line could open a fence and none closes one, in both fence characters. */
function unclosedFences(lines: number): string {
  return Array.from(
    { length: lines },
    (_, i) => (i % 2 ? "~~~~ info " : "```` info ") + String(i).padStart(9, "0"),
  ).join("\n");
}

const repeated = (unit: string, bytes: number) => unit.repeat(Math.ceil(bytes / unit.length));

interface Case {
  name: string;
  text: string;
  /** The inputs are only worth timing if they parse as intended. */
  errors: number;
  blocks: number;
  samples: number[];
}

const makeCase = (name: string, text: string, errors: number, blocks: number): Case => ({
  name,
  text,
  errors,
  blocks,
  samples: [],
});

const ordinary = makeCase("ordinary", ordinaryReply(1_000_000), 0, 1);
const fences = makeCase("unclosed_fences", unclosedFences(10_000), 0, 0);
const openers = makeCase("unclosed_openers", repeated("(exec: `ls ", 200_000), 1, 0);
// A ")" after each opener: the closing search looks at every one before giving up.
const parens = (bytes: number) =>
  makeCase(`openers_with_parens_${bytes / 1000}kb`, repeated("(exec: `ls) ", bytes), 1, 0);
// No backtick: each opener is reported and the search goes on after it.
const bare = (bytes: number) =>
  makeCase(`bare_openers_${bytes / 1000}kb`, repeated("(exec: ls ", bytes), bytes / "(exec: ls ".length, 0);
const extras = [parens(200_000), parens(400_000), bare(200_000), bare(400_000)];
const cases = [ordinary, fences, openers, ...extras];

for (const c of cases) {
  const result = parseExecBlocks(c.text);
  if (result.errors.length !== c.errors || result.blocks.length !== c.blocks) {
    throw new Error(`${c.name}: unexpected parse (${result.errors.length} errors, ${result.blocks.length} blocks)`);
  }
}
// Alternate the inputs round by round so a busy moment of the machine hits all of them alike.
for (let round = 0; round < WARM_UP + ROUNDS; round++) {
  for (const c of cases) {
    const start = performance.now();
    parseExecBlocks(c.text);
    const elapsed = performance.now() - start;
    if (round >= WARM_UP) c.samples.push(elapsed);
  }
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
const ms = (c: Case) => median(c.samples);
const usPerKb = (c: Case) => (ms(c) * 1000) / (c.text.length / 1000);

for (const c of cases) {
  console.log(
    `# ${c.name}: ${(c.text.length / 1000).toFixed(0)} KB, median ${ms(c).toFixed(2)} ms, ${usPerKb(c).toFixed(2)} us/KB`,
  );
}
console.log(
  `RATIO grammar_1mb_reply ${(ms(ordinary) / 20).toFixed(2)} ours=${ms(ordinary).toFixed(2)} ref=20 unit=ms goal=1`,
);
for (const c of [fences, openers]) {
  const ratio = usPerKb(c) / usPerKb(ordinary);
  console.log(
    `RATIO grammar_${c.name}_per_kb ${ratio.toFixed(2)} ours=${usPerKb(c).toFixed(2)} ref=${usPerKb(ordinary).toFixed(2)} unit=us/KB goal=2`,
  );
}
