// The virtual shell on five workloads over a file system held in memory (no local storage, no
// host bridge), so the figures are the shell's own: parsing a 2 MB here-document line, a
// seven-stage text pipeline over 200,000 lines, and wc, head and tail over 4 MiB. The data come
// from a fixed seed, so the Node driver writes the very same bytes to tmpfs for BusyBox and the
// web engine regenerates them in the page. Bundled once (./run) and loaded by both drivers.

import { VirtualFileSystem } from "../../frontend/vfs/VirtualFileSystem";
import { parseCommandLine } from "../../frontend/shell/parser";
import { runVirtualShellOn } from "../../frontend/shell/executor";
import { digest, median, random } from "../lib/data";

export { digest, median };

/** Where the data live in our tree; the shell starts there, so names stay relative. */
export const HOME = "/home/user";

export interface Workload {
  name: string;
  /** The line both shells run; for "parse", the line only our parser reads. */
  line: string;
  /** Ours is the parser alone (there is no process to start or output to print). */
  parseOnly?: boolean;
  /** For a parse workload: a line whose output shows what the parser understood. */
  checkLine?: string;
  /** BusyBox pads count columns; ours prints them unpadded on purpose. */
  padded?: boolean;
}

const SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "po", "qu", "di"];

function word(next: () => number, syllables: number): string {
  let w = "";
  for (let k = 0; k < syllables; k++) w += SYLLABLES[Math.floor(next() * SYLLABLES.length)];
  return w;
}

/** The pipeline's input: fields split by one to three blanks, the second drawn evenly from 500
 * words. With about 400 of each, every count has three digits, so BusyBox's padded counts and
 * our unpadded ones sort into the same order and only the padding tells the outputs apart. */
function pipelineLines(next: () => number, count: number): string {
  const vocabulary: string[] = [];
  const seen = new Set<string>();
  while (vocabulary.length < 500) {
    const w = word(next, 3 + Math.floor(next() * 2));
    if (!seen.has(w)) {
      seen.add(w);
      vocabulary.push(w);
    }
  }
  const gap = () => " ".repeat(1 + Math.floor(next() * 3));
  const lines: string[] = [];
  for (let k = 0; k < count; k++) {
    const fields = [
      "id" + Math.floor(next() * 100000),
      vocabulary[Math.floor(next() * vocabulary.length)],
      String(Math.floor(next() * 10000)),
      word(next, 2 + Math.floor(next() * 3)),
    ];
    let l = fields[0];
    for (let f = 1; f < fields.length; f++) l += gap() + fields[f];
    lines.push(l);
  }
  return lines.join("\n") + "\n";
}

/** Prose-like ASCII lines of about `size` characters, ending in a line feed. */
function textOf(next: () => number, size: number, extra: string[] = []): string {
  const lines: string[] = [];
  let length = 0;
  while (length < size) {
    const parts: string[] = [];
    const n = 3 + Math.floor(next() * 9);
    for (let k = 0; k < n; k++) {
      parts.push(next() < 0.1 && extra.length ? extra[Math.floor(next() * extra.length)] : word(next, 1 + Math.floor(next() * 4)));
    }
    const l = parts.join(next() < 0.2 ? "\t" : " ");
    lines.push(l);
    length += l.length + 1;
  }
  return lines.join("\n").slice(0, size - 1) + "\n";
}

export interface Data {
  /** Name (relative to HOME and to BusyBox's folder) → text. */
  files: Record<string, string>;
  workloads: Workload[];
}

// What a quoted here-document must keep literally: quotes, expansions, escapes, operators.
const AWKWARD = ["'single'", '"double"', "$HOME", "${x}", "`date`", "a\\b", "\\", "&&", "||", "|", ";", ">", "<", "#", "(x)", "*.txt", "~"];

export function makeData(): Data {
  const next = random(20261221);
  const files: Record<string, string> = {
    "l.txt": pipelineLines(next, 200_000),
    "big.txt": textOf(next, 4 * 1024 * 1024),
  };
  // Just under the parser's 2,000,000-character limit, header and terminator included.
  const head = "<<'EOF'\n";
  const tail = "EOF";
  const budget = 2_000_000 - "cat > /dev/null ".length - head.length - tail.length;
  // Lines never read "EOF" on their own: no generated word is that.
  const body = textOf(next, budget, AWKWARD);
  const workloads: Workload[] = [
    {
      name: "shell_parse_2mb_heredoc",
      line: `cat > /dev/null ${head}${body}${tail}`,
      parseOnly: true,
      checkLine: `cat ${head}${body}${tail}`,
    },
    {
      name: "shell_pipeline_200k_lines",
      line: "cat l.txt | tr -s ' ' | cut -d ' ' -f 2 | sort | uniq -c | sort -r | head -n 20",
      padded: true,
    },
    { name: "shell_wc_4mib", line: "wc big.txt", padded: true },
    { name: "shell_head_4mib", line: "head -n 100 big.txt" },
    { name: "shell_tail_4mib", line: "tail -n 100 big.txt" },
  ];
  return { files, workloads };
}

export interface Answer {
  stdout: string;
  stderr: string;
  exitCode: number;
}

export interface Ours {
  /** One timed run of the workload (what the figure measures). */
  run(workload: Workload): Promise<Answer>;
  /** What ours prints for the workload, to compare with BusyBox before timing. */
  output(workload: Workload): Promise<Answer>;
}

export function setUpOurs(data: Data): Ours {
  const fs = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
  for (const [name, text] of Object.entries(data.files)) {
    const answer = fs.write(`${HOME}/${name}`, text);
    if (answer.error) throw new Error(`${name}: ${answer.error}`);
  }
  fs.cwd = HOME;
  const parse = (line: string): Answer => {
    try {
      const list = parseCommandLine(line);
      const redirect = list[0]?.pipeline[0]?.redirects.find((r) => r.op === "<<");
      return { stdout: redirect && "text" in redirect ? redirect.text : "", stderr: "", exitCode: 0 };
    } catch (error) {
      return { stdout: "", stderr: String((error as Error)?.message ?? error), exitCode: 2 };
    }
  };
  return {
    run: async (workload) => (workload.parseOnly ? parse(workload.line) : runVirtualShellOn(fs, workload.line)),
    output: async (workload) => {
      if (!workload.parseOnly) return runVirtualShellOn(fs, workload.line);
      // The parser's here-document text, and the shell printing it, must both be BusyBox's.
      const parsed = parse(workload.line);
      const printed = await runVirtualShellOn(fs, workload.checkLine ?? workload.line);
      if (parsed.stdout !== printed.stdout) {
        return { stdout: printed.stdout, stderr: "the parsed here-document and cat's output differ", exitCode: 1 };
      }
      return printed;
    },
  };
}

export interface EngineFigure {
  times: number[];
  digest: string;
  exitCode: number;
  stderr: string;
}

/**
 * Ours alone, for an engine with no BusyBox beside it. A page's clock may tick in whole
 * milliseconds, so a sample is as many back-to-back runs as fill 20 ms in the warm-up
 * (at least one), divided by their number; `rounds` samples follow the warm-up.
 */
export async function timeOurs(rounds: number): Promise<Record<string, EngineFigure & { runsPerSample: number }>> {
  const data = makeData();
  const ours = setUpOurs(data);
  const figures: Record<string, EngineFigure & { runsPerSample: number }> = {};
  for (const workload of data.workloads) {
    const shown = await ours.output(workload);
    let runs = 0;
    const warm = performance.now();
    do {
      await ours.run(workload);
      runs++;
    } while (performance.now() - warm < 20);
    const times: number[] = [];
    for (let k = 0; k < rounds; k++) {
      const start = performance.now();
      for (let r = 0; r < runs; r++) await ours.run(workload);
      times.push((performance.now() - start) / runs);
    }
    figures[workload.name] = {
      times,
      runsPerSample: runs,
      digest: digest(shown.stdout),
      exitCode: shown.exitCode,
      stderr: shown.stderr.slice(0, 300),
    };
  }
  return figures;
}

// The bundle is loaded as a plain script (a Function in Node, a <script> in the page).
(globalThis as { shellBench?: unknown }).shellBench = { makeData, setUpOurs, digest, median, timeOurs };
