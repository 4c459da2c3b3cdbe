// POSIX-style patterns (basic by default, extended on request) rewritten into the page's
// regular-expression syntax. Every character that stands for itself is emitted escaped, so a
// basic "(?" or "{" can never turn into engine syntax by accident.

export const REGEX_ERRORS = {
  trailingEscape: "trailing regex escape",
  unterminatedClass: "unterminated regex character class",
} as const;

const POSIX_CLASSES: Record<string, string> = {
  alnum: "A-Za-z0-9",
  alpha: "A-Za-z",
  blank: " \t",
  digit: "0-9",
  lower: "a-z",
  space: " \t\n\r\v\f",
  upper: "A-Z",
  xdigit: "A-Fa-f0-9",
};

const CLASS_NAME = /\[:(alnum|alpha|blank|digit|lower|space|upper|xdigit):\]/g;

/** The characters that are operators in extended patterns and escaped operators in basic ones. */
const SWITCHED = "()+?|{}";
const CONTROL: Record<string, string> = { n: "\\n", r: "\\r", t: "\\t" };
const HEX = /^[0-9A-Fa-f]{2}$/;

/** A character as a literal of the engine: punctuation escaped, letters and digits bare (an
 * escaped letter would become a class such as \w, an escaped digit a back-reference). */
function literal(ch: string): string {
  const code = ch.charCodeAt(0);
  const plain = (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code >= 128;
  if (plain) return ch;
  if (code < 32) return "\\x" + code.toString(16).padStart(2, "0");
  return "\\" + ch;
}

/** The rewritten source of a pattern, without compiling it. */
export function translateSource(pattern: string, extended: boolean): string {
  const text = pattern.includes("[:") ? pattern.replace(CLASS_NAME, (_, name: string) => POSIX_CLASSES[name]) : pattern;
  const out: string[] = [];
  let inBracket = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "\\") {
      if (i + 1 >= text.length) throw new Error(REGEX_ERRORS.trailingEscape);
      const next = text[++i];
      if (next in CONTROL) {
        out.push(CONTROL[next]);
      } else if (next === "x" && HEX.test(text.slice(i + 1, i + 3))) {
        out.push("\\x" + text.slice(i + 1, i + 3));
        i += 2;
      } else if (!inBracket && next >= "1" && next <= "9") {
        // Grouped so that a following digit stays a digit rather than a longer reference.
        out.push("(?:\\" + next + ")");
      } else if (!inBracket && !extended && SWITCHED.includes(next)) {
        out.push(next);
      } else {
        out.push(literal(next));
      }
      continue;
    }
    if (inBracket) {
      if (ch === "]") {
        inBracket = false;
        out.push("]");
      } else if (ch === "[") {
        out.push("\\[");
      } else {
        out.push(ch);
      }
      continue;
    }
    if (ch === "[") {
      inBracket = true;
      out.push("[");
    } else if (ch === "]") {
      out.push("\\]");
    } else if (SWITCHED.includes(ch)) {
      out.push(extended ? ch : "\\" + ch);
    } else {
      out.push(ch);
    }
  }
  if (inBracket) throw new Error(REGEX_ERRORS.unterminatedClass);
  return out.join("");
}

export interface TranslateOptions {
  extended: boolean;
  /** Engine flags: "i" for case-insensitive matching, "g" for every match. */
  flags?: string;
}

/**
 * Compiles a POSIX-style pattern. Throws the two texts above, or the engine's own message for
 * a pattern it rejects (that text differs between engines, for example "nothing to repeat").
 */
export function translateRegex(pattern: string, options: TranslateOptions): RegExp {
  const source = translateSource(pattern, options.extended);
  return new RegExp(source, options.flags ?? "");
}
