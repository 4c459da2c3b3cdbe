import type { CommandList, CommandListEntry, Condition, ParsedCommand } from "./types";

export const MAX_COMMAND_LENGTH = 2_000_000;

export const PARSE_ERRORS = {
  tooLong: "Command exceeds 2 MB",
  expansionInQuotes: "Expansion is not supported; use single quotes for literal text",
  heredocUsage: "Use a literal quoted heredoc: cat > file <<'EOF'\ncontents\nEOF",
  trailingEscape: "Trailing escape",
  fdRedirection: "File descriptor redirection is not supported",
  background: "Background execution is not supported",
  subshell: "Expansion and subshells are not supported",
  unterminatedHeredoc: "Unterminated heredoc",
  unterminatedQuote: "Unterminated quote",
  expectedCommand: "Expected a command",
  expectedFilename: "Expected a redirection filename",
  expectedAfterOperator: "Expected a command after operator",
} as const;

export const unterminatedHeredocBody = (delimiter: string) =>
  `Unterminated heredoc: expected ${delimiter} on its own line`;

type Operator = ";" | "&&" | "||" | "|" | ">" | ">>" | "<";

interface HeredocToken {
  kind: "heredoc";
  delimiter: string;
  text: string;
}

type Token = { kind: "word"; value: string } | { kind: "op"; op: Operator } | HeredocToken;

// The page's white-space class (what \s matches), less the line feed, which is an operator here.
const BLANK = /[\t\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/;

function fail(message: string): never {
  throw new Error(message);
}

function isDigits(word: string): boolean {
  if (word.length === 0) return false;
  for (let i = 0; i < word.length; i++) {
    const c = word.charCodeAt(i);
    if (c < 48 || c > 57) return false;
  }
  return true;
}

/**
 * Reads `<<` and its quoted delimiter starting at `at` (which points at the first `<`).
 * Answers the delimiter and the index just past its closing quote.
 */
function readHeredocStart(text: string, at: number): { delimiter: string; next: number } {
  let i = at + 2;
  while (i < text.length && (text[i] === " " || text[i] === "\t")) i++;
  const quote = text[i];
  if (quote !== "'" && quote !== '"') fail(PARSE_ERRORS.heredocUsage);
  const close = text.indexOf(quote, i + 1);
  if (close < 0) fail(PARSE_ERRORS.heredocUsage);
  const delimiter = text.slice(i + 1, close);
  if (delimiter.length === 0 || delimiter.includes("\n")) fail(PARSE_ERRORS.heredocUsage);
  return { delimiter, next: close + 1 };
}

/**
 * Reads one here-document body that starts at `start`. Lines are found with indexOf so a
 * large body costs one search per line, not one step per character.
 */
function readHeredocBody(text: string, start: number, delimiter: string): { body: string; next: number } {
  let pos = start;
  for (;;) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl;
    let line = text.slice(pos, end);
    if (line.endsWith("\r")) line = line.slice(0, -1);
    if (line === delimiter) return { body: text.slice(start, pos), next: nl < 0 ? text.length : nl + 1 };
    if (nl < 0) fail(unterminatedHeredocBody(delimiter));
    pos = nl + 1;
  }
}

function scan(text: string): Token[] {
  const tokens: Token[] = [];
  const pending: HeredocToken[] = [];
  let word = "";
  let started = false;
  let i = 0;
  const n = text.length;

  const endWord = () => {
    if (started) tokens.push({ kind: "word", value: word });
    word = "";
    started = false;
  };

  while (i < n) {
    const c = text[i];

    if (c === "\n" && pending.length > 0) {
      endWord();
      tokens.push({ kind: "op", op: ";" });
      let pos = i + 1;
      for (const doc of pending) {
        const { body, next } = readHeredocBody(text, pos, doc.delimiter);
        doc.text = body;
        pos = next;
      }
      pending.length = 0;
      i = pos;
      continue;
    }

    if (c === "<" && text[i + 1] === "<") {
      endWord();
      const { delimiter, next } = readHeredocStart(text, i);
      const doc: HeredocToken = { kind: "heredoc", delimiter, text: "" };
      tokens.push(doc);
      pending.push(doc);
      i = next;
      continue;
    }

    if (c === "'") {
      const close = text.indexOf("'", i + 1);
      if (close < 0) endInsideQuote(pending);
      word += text.slice(i + 1, close);
      started = true;
      i = close + 1;
      continue;
    }

    if (c === '"') {
      started = true;
      i++;
      let closed = false;
      let chunk = i;
      while (i < n) {
        const d = text[i];
        if (d === '"') {
          word += text.slice(chunk, i);
          i++;
          closed = true;
          break;
        }
        if (d === "\\") {
          const e = text[i + 1];
          if (e === '"' || e === "\\" || e === "$" || e === "`") {
            word += text.slice(chunk, i) + e;
            i += 2;
            chunk = i;
            continue;
          }
          if (e === "\n") {
            word += text.slice(chunk, i);
            i += 2;
            chunk = i;
            continue;
          }
          i += e === undefined ? 1 : 2;
          continue;
        }
        if (d === "$" || d === "`") fail(PARSE_ERRORS.expansionInQuotes);
        i++;
      }
      if (!closed) endInsideQuote(pending);
      continue;
    }

    if (c === "\\") {
      if (i + 1 >= n) fail(PARSE_ERRORS.trailingEscape);
      const e = text[i + 1];
      if (e !== "\n") {
        word += e;
        started = true;
      }
      i += 2;
      continue;
    }

    if (c === "#" && !started) {
      const nl = text.indexOf("\n", i);
      i = nl < 0 ? n : nl;
      continue;
    }

    if (c === "|" || c === "&" || c === ";" || c === "<" || c === ">" || c === "\n") {
      if ((c === "<" || c === ">") && started && isDigits(word)) fail(PARSE_ERRORS.fdRedirection);
      endWord();
      const next = text[i + 1];
      if ((c === "&" && next === "&") || (c === "|" && next === "|") || (c === ">" && next === ">")) {
        tokens.push({ kind: "op", op: (c + next) as Operator });
        i += 2;
        continue;
      }
      if (c === "&") fail(PARSE_ERRORS.background);
      tokens.push({ kind: "op", op: c === "\n" ? ";" : (c as Operator) });
      i++;
      continue;
    }

    if (BLANK.test(c)) {
      endWord();
      i++;
      continue;
    }

    if (c === "`" || c === "$" || c === "(" || c === ")") fail(PARSE_ERRORS.subshell);

    // Ordinary characters: take the whole run at once.
    let j = i + 1;
    while (j < n && isPlain(text.charCodeAt(j))) j++;
    word += text.slice(i, j);
    started = true;
    i = j;
  }

  if (pending.length > 0) fail(PARSE_ERRORS.unterminatedHeredoc);
  endWord();
  return tokens;
}

/** The text ended inside quotes; a pending here-document is reported first. */
function endInsideQuote(pending: HeredocToken[]): never {
  if (pending.length > 0) fail(PARSE_ERRORS.unterminatedHeredoc);
  fail(PARSE_ERRORS.unterminatedQuote);
}

// Characters that never need a decision of their own while scanning a word.
function isPlain(code: number): boolean {
  if (code >= 97 && code <= 122) return true; // a-z
  if (code >= 65 && code <= 90) return true; // A-Z
  if (code >= 48 && code <= 57) return true; // 0-9
  switch (code) {
    case 45: // -
    case 46: // .
    case 47: // /
    case 95: // _
    case 44: // ,
    case 58: // :
    case 43: // +
    case 61: // =
    case 64: // @
    case 37: // %
    case 94: // ^
    case 126: // ~
    case 123: // {
    case 125: // }
    case 42: // *
    case 63: // ?
    case 33: // !
    case 91: // [
    case 93: // ]
    case 35: // # inside a word is literal
      return true;
    default:
      return false;
  }
}

function build(tokens: Token[]): CommandList {
  const list: CommandList = [];
  let command: ParsedCommand = { args: [], redirects: [] };
  let pipeline: ParsedCommand[] = [];
  let condition: Condition = ";";

  const finishCommand = () => {
    if (command.args.length === 0) fail(PARSE_ERRORS.expectedCommand);
    pipeline.push(command);
    command = { args: [], redirects: [] };
  };

  for (let t = 0; t < tokens.length; t++) {
    const token = tokens[t];
    if (token.kind === "word") {
      command.args.push(token.value);
      continue;
    }
    if (token.kind === "heredoc") {
      command.redirects.push({ op: "<<", text: token.text });
      continue;
    }
    const op = token.op;
    if (op === ">" || op === ">>" || op === "<") {
      const target = tokens[t + 1];
      if (!target || target.kind !== "word") fail(PARSE_ERRORS.expectedFilename);
      command.redirects.push({ op, path: target.value });
      t++;
      continue;
    }
    if (op === "|") {
      finishCommand();
      continue;
    }
    // ";", "&&", "||". A statement of redirections alone is refused rather than having its
    // redirections silently attached to the next command.
    if (
      op === ";" &&
      command.args.length === 0 &&
      command.redirects.length === 0 &&
      pipeline.length === 0 &&
      condition === ";"
    ) {
      continue;
    }
    finishCommand();
    const entry: CommandListEntry = { condition, pipeline };
    list.push(entry);
    pipeline = [];
    condition = op;
  }

  if (command.args.length > 0) {
    finishCommand();
    list.push({ condition, pipeline });
  } else if (command.redirects.length > 0) {
    fail(PARSE_ERRORS.expectedCommand);
  } else {
    const last = tokens[tokens.length - 1];
    const endsWithOperator =
      last !== undefined && last.kind === "op" && (last.op === "&&" || last.op === "||" || last.op === "|");
    if (pipeline.length > 0 || endsWithOperator) fail(PARSE_ERRORS.expectedAfterOperator);
  }
  return list;
}

/** Turns one command line into its list of pipelines, or throws one of PARSE_ERRORS. */
export function parseCommandLine(text: string): CommandList {
  if (text.length > MAX_COMMAND_LENGTH) fail(PARSE_ERRORS.tooLong);
  return build(scan(text));
}
