import type { ShellCommand } from "../command";
import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE, splitLines } from "../helpers";
import type { OptionSpec } from "../options";
import type { GrepItem, GrepItemResult, GrepSpec } from "../patterns/engine";
import { defaultMatchService, type MatchService } from "../patterns/matchClient";
import { BATCH_CHARS, BATCH_ITEMS, UNDECODABLE, readInOrder, readTextOrSkip, readWeight } from "../patterns/targets";
import { translateRegex } from "../patterns/translateRegex";
import type { ShellResult } from "../types";
import { isBinary, valueOf, type ShellView } from "../view";

export const GREP_ERRORS = {
  needsPattern: "-e needs a pattern",
  missingPattern: "missing pattern",
  chooseOne: "choose -E or -F",
  tooManyEntries: "grep: recursive search exceeds 10,000 entries",
  tooManyFiles: "grep: recursive search exceeds 10,000 files",
} as const;

export const noSuchFile = (path: string) => `grep: ${path}: No such file or directory`;
export const skippedFile = (path: string) => `grep: ${path}: binary or non-UTF-8 file skipped`;
export const STANDARD_INPUT_NAME = "(standard input)";

/** Entries of one directory, and files in one run, that a recursive search may visit. */
export const RECURSION_LIMIT = 10_000;

const LETTERS = "invcFrREql";
const QUIET_AHEAD = 8;

interface Target {
  /** What the output calls it. */
  name: string;
  /** Absent for the standard input. */
  path?: string;
}

/** Every file below a directory, sorted by UTF-16 code units; image nodes are left out. */
function filesBelow(view: ShellView, dir: string): string[] {
  const root = view.normalize(view.resolve(dir));
  const entries = splitLines(valueOf(view.find(dir, "*"))).filter((p) => p !== root);
  if (entries.length > RECURSION_LIMIT) throw new Error(GREP_ERRORS.tooManyEntries);
  const files: string[] = [];
  for (const path of entries) {
    const node = view.get(path);
    if (node && node.type === "file" && !isBinary(node)) files.push(path);
  }
  return files.sort();
}

function recursiveTargets(view: ShellView, operands: string[]): Target[] {
  for (const operand of operands) {
    if (operand !== "-" && !view.exists(operand)) throw new Error(noSuchFile(operand));
  }
  const targets: Target[] = [];
  for (const operand of operands) {
    if (operand === "-") targets.push({ name: operand });
    else if (view.get(operand)?.type === "dir") {
      for (const path of filesBelow(view, operand)) targets.push({ name: path, path });
    } else targets.push({ name: operand, path: operand });
    if (targets.length > RECURSION_LIMIT) throw new Error(GREP_ERRORS.tooManyFiles);
  }
  return targets;
}

/** -e may end a cluster ("-ie PATTERN") or hold its pattern ("-ePATTERN"), and may repeat. */
export const GREP_OPTIONS: OptionSpec = {
  flags: LETTERS,
  valued: { "-e": { missing: GREP_ERRORS.needsPattern, attached: true, inCluster: true } },
};

export function makeGrep(service: () => MatchService): ShellCommand {
  return {
    name: "grep",
    options: GREP_OPTIONS,
    run: async ({ opts, stdin, view }): Promise<ShellResult> => {
      const { flags, operands } = opts;
      const patterns = [...(opts.values.get("-e") ?? [])];
      if (patterns.length === 0) {
        const first = operands.shift();
        if (first === undefined) throw new Error(GREP_ERRORS.missingPattern);
        patterns.push(first);
      }
      if (flags.has("E") && flags.has("F")) throw new Error(GREP_ERRORS.chooseOne);
      const spec: GrepSpec = {
        patterns,
        fixed: flags.has("F"),
        ignoreCase: flags.has("i"),
        extended: flags.has("E"),
        invert: flags.has("v"),
        lineNumbers: flags.has("n"),
        mode: flags.has("q") ? "quiet" : flags.has("l") ? "list" : flags.has("c") ? "count" : "lines",
      };
      // Pattern errors come before any file is read.
      if (!spec.fixed)
        for (const p of patterns) translateRegex(p, { extended: spec.extended, flags: spec.ignoreCase ? "i" : "" });

      const recursive = flags.has("r") || flags.has("R");
      let targets: Target[];
      if (recursive) targets = recursiveTargets(view, operands.length > 0 ? operands : ["."]);
      else if (operands.length === 0) targets = [{ name: STANDARD_INPUT_NAME }];
      else
        targets = operands.map((operand) => (operand === "-" ? { name: operand } : { name: operand, path: operand }));
      const prefixed = recursive || operands.length > 1;

      const session = service().session("grep");
      const stdout: string[] = [];
      const stderr: string[] = [];
      let outputLength = 0;
      let anySelected = false;
      let quietHit = false;
      const emit = (text: string) => {
        outputLength += text.length;
        if (outputLength > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
        stdout.push(text);
      };

      let batch: GrepItem[] = [];
      let batchTargets: Target[] = [];
      let batchChars = 0;
      const flush = async (): Promise<boolean> => {
        if (batch.length === 0) return true;
        const results = (await session.run({ kind: "grep", spec, items: batch })) as GrepItemResult[];
        const names = batchTargets;
        batch = [];
        batchTargets = [];
        batchChars = 0;
        for (let k = 0; k < results.length; k++) {
          const { selected, output } = results[k];
          if (selected > 0) anySelected = true;
          if (spec.mode === "quiet") {
            if (selected > 0) {
              quietHit = true;
              return false;
            }
          } else if (spec.mode === "list") {
            if (selected > 0) emit(names[k].name + "\n");
          } else if (spec.mode === "count") {
            emit(`${prefixed ? names[k].name + ":" : ""}${selected}\n`);
          } else if (output !== "") emit(output);
        }
        return true;
      };

      await readInOrder(
        targets,
        (target) => (target.path === undefined ? Promise.resolve(stdin) : readTextOrSkip(view, target.path)),
        async (text, target) => {
          if (text === UNDECODABLE) {
            stderr.push(skippedFile(target.name));
            return;
          }
          batch.push({ text, prefix: prefixed ? target.name + ":" : "" });
          batchTargets.push(target);
          batchChars += text.length;
          // -q ends at the first hit, so it does not read ahead of what it has matched.
          if (spec.mode === "quiet" || batchChars >= BATCH_CHARS || batch.length >= BATCH_ITEMS) return flush();
        },
        // -q stops at its first hit, so it reads only a little ahead.
        {
          weight: (target) => readWeight(view, target.path),
          ahead: spec.mode === "quiet" ? QUIET_AHEAD : undefined,
        },
      );
      if (!quietHit) await flush();

      const errors = stderr.join("\n");
      if (quietHit) return { stdout: "", stderr: errors, exitCode: 0 };
      return { stdout: stdout.join(""), stderr: errors, exitCode: anySelected ? 0 : 1 };
    },
  };
}

export const grep = makeGrep(defaultMatchService);
