// The matching itself: selecting grep's lines and running a sed program over texts. Everything
// here takes and returns plain data, so the same code runs in the matching worker and, where no
// worker can be started, on the page's own thread.

import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE } from "../helpers";
import { translateSource } from "./translateRegex";

export interface GrepSpec {
  patterns: string[];
  fixed: boolean;
  ignoreCase: boolean;
  extended: boolean;
  invert: boolean;
  lineNumbers: boolean;
  /** "lines" prints the selected lines; the others only need to know how many (or whether). */
  mode: "lines" | "count" | "list" | "quiet";
}

export interface GrepItem {
  text: string;
  /** Put before every printed line ("" or the target and ":"). */
  prefix: string;
}

export interface GrepItemResult {
  /** Selected lines; in "list" and "quiet" mode counting stops at the first. */
  selected: number;
  output: string;
}

export type SedAddress = number | "$";

export type SedCommand =
  | { kind: "address"; first: SedAddress; last?: SedAddress; action: "p" | "d" }
  | { kind: "substitute"; source: string; flags: string; replacement: string };

export interface SedProgram {
  commands: SedCommand[];
  quiet: boolean;
}

export interface SedResult {
  output: string;
  replacements: number;
}

export type MatchRequest =
  { kind: "grep"; spec: GrepSpec; items: GrepItem[] } | { kind: "sed"; program: SedProgram; texts: string[] };

export type MatchResults = GrepItemResult[] | SedResult[];

/** Called every so many lines; throws to stop a run that is over its time budget. */
export type Checkpoint = () => void;

const CHECK_EVERY = 1024;

/** Calls `visit` with each line of the text and its number; one final line feed ends the last line. */
function forEachLine(text: string, visit: (line: string, n: number) => boolean | void, checkpoint?: Checkpoint): void {
  if (text === "") return;
  const end = text.charCodeAt(text.length - 1) === 10 ? text.length - 1 : text.length;
  let pos = 0;
  for (let n = 1; pos <= end; n++) {
    let nl = text.indexOf("\n", pos);
    if (nl < 0 || nl > end) nl = end;
    if (visit(text.slice(pos, nl), n) === false) return;
    pos = nl + 1;
    if (checkpoint && n % CHECK_EVERY === 0) checkpoint();
  }
}

function countLines(text: string): number {
  if (text === "") return 0;
  let count = 1;
  for (let at = text.indexOf("\n"); at >= 0 && at < text.length - 1; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

/** Pieces of one text; every text of a request counts against the limit all command streams share. */
class Pieces {
  parts: string[] = [];
  constructor(private readonly total: { length: number }) {}
  push(piece: string): void {
    this.total.length += piece.length;
    if (this.total.length > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
    this.parts.push(piece);
  }
  text(): string {
    return this.parts.join("");
  }
}

export function compileLineMatcher(spec: GrepSpec): (line: string) => boolean {
  if (spec.fixed) {
    const needles = spec.ignoreCase ? spec.patterns.map((p) => p.toLowerCase()) : spec.patterns;
    if (needles.length === 1) {
      const needle = needles[0];
      return spec.ignoreCase ? (line) => line.toLowerCase().includes(needle) : (line) => line.includes(needle);
    }
    return (line) => {
      const hay = spec.ignoreCase ? line.toLowerCase() : line;
      return needles.some((needle) => hay.includes(needle));
    };
  }
  // No "g" flag: a global expression keeps its position between calls and would skip lines.
  const expressions = spec.patterns.map(
    (p) => new RegExp(translateSource(p, spec.extended), spec.ignoreCase ? "i" : ""),
  );
  if (expressions.length === 1) {
    const only = expressions[0];
    return (line) => only.test(line);
  }
  return (line) => expressions.some((re) => re.test(line));
}

export function grepTexts(spec: GrepSpec, items: GrepItem[], checkpoint?: Checkpoint): GrepItemResult[] {
  const matches = compileLineMatcher(spec);
  const wanted = !spec.invert;
  const stopAtFirst = spec.mode === "list" || spec.mode === "quiet";
  const results: GrepItemResult[] = [];
  const total = { length: 0 };
  for (const item of items) {
    let selected = 0;
    const output = new Pieces(total);
    forEachLine(
      item.text,
      (line, n) => {
        if (matches(line) !== wanted) return;
        selected++;
        if (stopAtFirst) return false;
        if (spec.mode === "lines") {
          output.push(spec.lineNumbers ? `${item.prefix}${n}:${line}\n` : `${item.prefix}${line}\n`);
        }
      },
      checkpoint,
    );
    results.push({ selected, output: output.text() });
    if (spec.mode === "quiet" && selected > 0) break;
    checkpoint?.();
  }
  return results;
}

// ---- sed ----

type ReplacementPart = string | number;

/** Splits a replacement into literal pieces and group numbers (0 is the whole match). */
export function compileReplacement(replacement: string): ReplacementPart[] {
  const parts: ReplacementPart[] = [];
  let text = "";
  const flush = () => {
    if (text !== "") parts.push(text);
    text = "";
  };
  for (let i = 0; i < replacement.length; i++) {
    const ch = replacement[i];
    if (ch === "&") {
      flush();
      parts.push(0);
    } else if (ch === "\\" && i + 1 < replacement.length) {
      const next = replacement[++i];
      if (next >= "1" && next <= "9") {
        flush();
        parts.push(next.charCodeAt(0) - 48);
      } else if (next === "n") text += "\n";
      else if (next === "t") text += "\t";
      else if (next === "r") text += "\r";
      else text += next;
    } else {
      text += ch;
    }
  }
  flush();
  return parts;
}

function expandParts(parts: ReplacementPart[], match: ArrayLike<string | undefined>, groups: number): string {
  if (parts.length === 1 && typeof parts[0] === "string") return parts[0];
  let out = "";
  for (const part of parts) {
    if (typeof part === "string") out += part;
    else if (part <= groups) out += match[part] ?? "";
  }
  return out;
}

/**
 * The text a sed replacement inserts for one match: "&" is the whole match, "\1".."\9" a
 * group (nothing when it did not take part), "\n" "\t" "\r" control characters, and a
 * backslash before anything else that character itself.
 */
export function expandSedReplacement(replacement: string, match: ArrayLike<string | undefined>): string {
  return expandParts(compileReplacement(replacement), match, match.length - 1);
}

function groupCount(re: RegExp): number {
  // An empty alternative always matches, which reveals how many groups the pattern has.
  return (new RegExp(re.source + "|").exec("") as RegExpExecArray).length - 1;
}

interface CompiledSubstitution {
  kind: "substitute";
  regex: RegExp;
  parts: ReplacementPart[];
  groups: number;
}

type CompiledCommand = Extract<SedCommand, { kind: "address" }> | CompiledSubstitution;

export function sedTexts(program: SedProgram, texts: string[], checkpoint?: Checkpoint): SedResult[] {
  let replacements = 0;
  const commands: CompiledCommand[] = program.commands.map((command) => {
    if (command.kind === "address") return command;
    const regex = new RegExp(command.source, command.flags);
    return { kind: "substitute", regex, parts: compileReplacement(command.replacement), groups: groupCount(regex) };
  });
  // Where the previous match of the running substitution ended: an empty match right there is
  // not a new match in sed (s/x*/-/g turns "x" into "-", where the engine alone gives "--").
  let previousEnd = -1;
  const replacers = commands.map((command) => {
    if (command.kind !== "substitute") return null;
    const { parts, groups } = command;
    // A function, never a replacement string: "$&" and "$1" in the user's text stay literal.
    return (...args: unknown[]): string => {
      const match = args[0] as string;
      const offset = args[groups + 1] as number;
      if (match === "" && offset === previousEnd) return "";
      previousEnd = offset + match.length;
      replacements++;
      return expandParts(parts, args as string[], groups);
    };
  });
  const total = { length: 0 };
  const results: SedResult[] = [];
  for (const text of texts) {
    replacements = 0;
    const lastLine = countLines(text);
    const at = (address: SedAddress) => (address === "$" ? lastLine : address);
    const output = new Pieces(total);
    forEachLine(
      text,
      (original, n) => {
        let line = original;
        let dropped = false;
        for (let k = 0; k < commands.length; k++) {
          const command = commands[k];
          if (command.kind === "substitute") {
            previousEnd = -1;
            line = line.replace(command.regex, replacers[k] as (...args: unknown[]) => string);
            continue;
          }
          const first = at(command.first);
          // A last line before the first selects the first line alone, as POSIX sed does.
          const last = command.last === undefined ? first : Math.max(first, at(command.last));
          if (n < first || n > last) continue;
          if (command.action === "p") output.push(line + "\n");
          else {
            dropped = true;
            break;
          }
        }
        if (!dropped && !program.quiet) output.push(line + "\n");
      },
      checkpoint,
    );
    let result = output.text();
    // Output keeps the input's final line feed, or its lack of one.
    if (result !== "" && !text.endsWith("\n")) result = result.slice(0, -1);
    results.push({ output: result, replacements });
    checkpoint?.();
  }
  return results;
}

export function runMatchRequest(request: MatchRequest, checkpoint?: Checkpoint): MatchResults {
  if (request.kind === "grep") return grepTexts(request.spec, request.items, checkpoint);
  return sedTexts(request.program, request.texts, checkpoint);
}
