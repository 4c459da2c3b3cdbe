// Pattern cases shared by the Node tests and the run in JavaScriptCore: the engine must agree.

export type Dialect = "basic" | "extended";
/** pattern, dialect, line, whether the line matches. */
export type MatchCase = [pattern: string, dialect: Dialect, line: string, matches: boolean];

export const MATCH_CASES: MatchCase[] = [
  // The operators swap between the dialects.
  ["a+", "basic", "a+", true],
  ["a+", "basic", "aaa", false],
  ["a\\+", "basic", "aaa", true],
  ["a\\+", "basic", "a+", true],
  ["^a+$", "extended", "aaa", true],
  ["^a\\+$", "extended", "a+", true],
  ["^a\\+$", "extended", "aaa", false],
  ["^\\(ab\\)*$", "basic", "abab", true],
  ["(ab)", "basic", "(ab)", true],
  ["(ab)", "basic", "ab", false],
  ["^(ab)*$", "extended", "abab", true],
  ["^\\(ab\\)$", "extended", "(ab)", true],
  ["foo\\|bar", "basic", "xbarx", true],
  ["foo|bar", "basic", "bar", false],
  ["foo|bar", "basic", "foo|bar", true],
  ["foo|bar", "extended", "bar", true],
  ["^a\\{2\\}$", "basic", "aa", true],
  ["^a{2}$", "basic", "a{2}", true],
  ["^a{2}$", "extended", "aa", true],
  ["^colou\\?r$", "basic", "color", true],
  ["^colou?r$", "basic", "colou?r", true],
  // Escapes that mean the same in both.
  ["\\d", "basic", "d", true],
  ["\\d", "basic", "5", false],
  ["\\w\\s", "extended", "ws", true],
  ["\\w", "extended", "_", false],
  ["a\\.b", "basic", "axb", false],
  ["a\\.b", "basic", "a.b", true],
  ["a.b", "basic", "axb", true],
  ["^\\^\\$\\*\\[\\]\\\\$", "basic", "^$*[]\\", true],
  ["a\\tb", "basic", "a\tb", true],
  ["\\x41\\x2a", "basic", "A*", true],
  ["\\x4", "basic", "x4", true],
  ["\\/", "basic", "/", true],
  // Back-references, and a digit right after one stays a digit.
  ["^\\(a\\)\\1$", "basic", "aa", true],
  ["^(a)\\10$", "extended", "aa0", true],
  ["^(a|b)\\1$", "extended", "ab", false],
  // Bracket expressions: operators and escapes inside are literal characters.
  ["[[:digit:]]", "basic", "x7", true],
  ["[[:digit:]]", "basic", "x", false],
  ["^[[:alpha:][:digit:]_]*$", "basic", "ab_9", true],
  ["^[[:upper:]]$", "basic", "a", false],
  ["^[[:xdigit:]]*$", "basic", "fF09", true],
  ["^[[:space:]]$", "basic", "\v", true],
  ["^[[:blank:]]$", "basic", "\n", false],
  ["[(+?|{}]", "extended", "x|", true],
  ["[(+?|{}]", "extended", "x", false],
  ["^[\\1]$", "basic", "1", true],
  ["^[a\\]]*$", "basic", "a]a", true],
  ["^[^a-c]$", "basic", "d", true],
  ["^[^a-c]$", "basic", "b", false],
  ["a]", "basic", "a]", true],
  ["[[]", "basic", "[", true],
];

/** Patterns refused by the translation (exact texts) or by the engine (its own text). */
export const ERROR_CASES: [pattern: string, extended: boolean, message: string | null][] = [
  ["a\\", false, "trailing regex escape"],
  ["\\", true, "trailing regex escape"],
  ["[a", false, "unterminated regex character class"],
  ["x[[:digit:]", true, "unterminated regex character class"],
  ["[a\\]", false, "unterminated regex character class"],
  // null: the engine's message, which differs between engines.
  ["*a", false, null],
  ["a(", true, null],
  ["a{2,1}", true, null],
];
