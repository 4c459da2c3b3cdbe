import type { ShellCommand } from "../command";
import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE, writeFile } from "../helpers";
import type { OptionSpec, ParsedOptions } from "../options";
import type { SedAddress, SedCommand, SedProgram, SedResult } from "../patterns/engine";
import { defaultMatchService, type MatchService } from "../patterns/matchClient";
import { BATCH_CHARS, BATCH_ITEMS, readInOrder, readWeight } from "../patterns/targets";
import { translateRegex } from "../patterns/translateRegex";
import type { ShellResult } from "../types";
import { valueOf, type ShellView } from "../view";

export const SED_ERRORS = {
  needsExpression: "-e requires an expression",
  supportedScripts: "supported sed scripts: s/old/new/[gi], N[,M]p, N[,M]d",
  invalidDelimiter: "invalid substitution delimiter",
  unterminated: "unterminated substitution",
  trailingEscape: "trailing substitution escape",
  supportedFlags: "supported substitution flags: g, i",
  expectedSemicolon: "expected a semicolon between sed expressions",
  missingExpression: "missing sed expression",
  inPlaceNeedsFiles: "-i requires files",
  changedMeanwhile: "file changed while sed was running; refusing to overwrite it",
} as const;

export const nothingReplaced = (file: string) => `sed: no substitutions matched in ${file}; no replacement was made.`;

const BLANK = /\s/;
const BAD_DELIMITER = /[\p{L}\p{Nd}_\s\\]/u;
const ADDRESS = /^(\d+|\$)(?:,(\d+|\$))?([pd])/;

interface SedWords {
  scripts: string[];
  files: string[];
  inPlace: boolean;
  quiet: boolean;
  extended: boolean;
}

/** -n, -i and -E (or -r) may be clustered; -e takes the next word or the rest of its own. */
export const SED_OPTIONS: OptionSpec = {
  flags: "inEr",
  valued: { "-e": { missing: SED_ERRORS.needsExpression, attached: true } },
};

function readWords({ flags, values, operands: words }: ParsedOptions): SedWords {
  const operands = [...words];
  const scripts = [...(values.get("-e") ?? [])];
  if (scripts.length === 0) {
    const script = operands.shift();
    if (script === undefined) throw new Error(SED_ERRORS.missingExpression);
    scripts.push(script);
  }
  return {
    scripts,
    files: operands,
    inPlace: flags.has("i"),
    quiet: flags.has("n"),
    extended: flags.has("E") || flags.has("r"),
  };
}

const lineAddress = (text: string): SedAddress => (text === "$" ? "$" : Number(text));

/** The text from `start` up to the next unescaped delimiter, and where the delimiter is. */
function readPart(script: string, start: number, delimiter: string): { text: string; end: number } {
  let text = "";
  for (let i = start; i < script.length;) {
    if (script.startsWith(delimiter, i)) return { text, end: i };
    const ch = script[i];
    if (ch === "\\") {
      if (i + 1 >= script.length) throw new Error(SED_ERRORS.trailingEscape);
      if (script.startsWith(delimiter, i + 1)) {
        text += delimiter;
        i += 1 + delimiter.length;
      } else {
        text += script.slice(i, i + 2);
        i += 2;
      }
      continue;
    }
    text += ch;
    i++;
  }
  throw new Error(SED_ERRORS.unterminated);
}

/** One script as commands; every pattern is compiled here so that its error comes before any read. */
export function parseSedScript(script: string, extended: boolean): SedCommand[] {
  const commands: SedCommand[] = [];
  let i = 0;
  while (true) {
    while (i < script.length && (script[i] === ";" || BLANK.test(script[i]))) i++;
    if (i >= script.length) break;
    const address = ADDRESS.exec(script.slice(i, i + 64));
    if (address) {
      commands.push({
        kind: "address",
        first: lineAddress(address[1]),
        ...(address[2] !== undefined ? { last: lineAddress(address[2]) } : {}),
        action: address[3] as "p" | "d",
      });
      i += address[0].length;
      continue;
    }
    if (script[i] !== "s") throw new Error(SED_ERRORS.supportedScripts);
    const code = script.codePointAt(i + 1);
    if (code === undefined) throw new Error(SED_ERRORS.unterminated);
    const delimiter = String.fromCodePoint(code);
    if (BAD_DELIMITER.test(delimiter)) throw new Error(SED_ERRORS.invalidDelimiter);
    const pattern = readPart(script, i + 1 + delimiter.length, delimiter);
    const replacement = readPart(script, pattern.end + delimiter.length, delimiter);
    i = replacement.end + delimiter.length;
    let flags = "";
    for (; i < script.length && /[A-Za-z]/.test(script[i]); i++) {
      const letter = script[i];
      if (letter !== "g" && letter !== "i") throw new Error(SED_ERRORS.supportedFlags);
      if (!flags.includes(letter)) flags += letter;
    }
    if (i < script.length && script[i] !== ";" && !BLANK.test(script[i])) throw new Error(SED_ERRORS.expectedSemicolon);
    const regex = translateRegex(pattern.text, { extended, flags });
    commands.push({ kind: "substitute", source: regex.source, flags: regex.flags, replacement: replacement.text });
  }
  if (commands.length === 0) throw new Error(SED_ERRORS.missingExpression);
  return commands;
}

interface Input {
  name: string;
  /** Absent for the standard input. */
  path?: string;
}

async function readInput(view: ShellView, input: Input, stdin: string): Promise<string> {
  if (input.path === undefined) return stdin;
  return valueOf(await view.catAsync(input.path));
}

export function makeSed(service: () => MatchService): ShellCommand {
  return {
    name: "sed",
    options: SED_OPTIONS,
    run: async ({ opts, stdin, view }): Promise<ShellResult> => {
      const words = readWords(opts);
      const program: SedProgram = {
        commands: words.scripts.flatMap((script) => parseSedScript(script, words.extended)),
        quiet: words.quiet,
      };
      if (words.inPlace && (words.files.length === 0 || words.files.includes("-"))) {
        throw new Error(SED_ERRORS.inPlaceNeedsFiles);
      }
      const inputs: Input[] =
        words.files.length === 0
          ? [{ name: "-" }]
          : words.files.map((file) => (file === "-" ? { name: file } : { name: file, path: file }));

      const session = service().session("sed");
      const texts: string[] = [];
      const results: SedResult[] = [];
      let batch: string[] = [];
      let batchChars = 0;
      let outputLength = 0;
      const flush = async () => {
        if (batch.length === 0) return;
        const answered = (await session.run({ kind: "sed", program, texts: batch })) as SedResult[];
        for (const result of answered) {
          outputLength += result.output.length;
          if (outputLength > OUTPUT_LIMIT) throw new Error(OUTPUT_LIMIT_MESSAGE);
          results.push(result);
        }
        batch = [];
        batchChars = 0;
      };
      await readInOrder(
        inputs,
        (input) => readInput(view, input, stdin),
        async (text) => {
          texts.push(text);
          batch.push(text);
          batchChars += text.length;
          if (batchChars >= BATCH_CHARS || batch.length >= BATCH_ITEMS) await flush();
        },
        { weight: (input) => readWeight(view, input.path) },
      );
      await flush();

      if (!words.inPlace) return { stdout: results.map((r) => r.output).join(""), stderr: "", exitCode: 0 };

      const substitutes = program.commands.some((command) => command.kind === "substitute");
      const warnings: string[] = [];
      if (substitutes) {
        inputs.forEach((input, k) => {
          if (results[k].replacements === 0) warnings.push(nothingReplaced(input.name));
        });
      }
      // Matching is over before anything is written; a file that moved on meanwhile is never
      // overwritten with output computed from its old text.
      for (let k = 0; k < inputs.length; k++) {
        if ((await readInput(view, inputs[k], stdin)) !== texts[k]) throw new Error(SED_ERRORS.changedMeanwhile);
      }
      for (let k = 0; k < inputs.length; k++) {
        if (results[k].output !== texts[k]) await writeFile(view, inputs[k].path as string, results[k].output);
      }
      return { stdout: "", stderr: warnings.join("\n"), exitCode: 0 };
    },
  };
}

export const sed = makeSed(defaultMatchService);
