import type { ShellCommand } from "./command";

const COMMANDS_PREFIX = "Commands: ";

/** The capability lines after the "Commands:" line. */
const CAPABILITIES = [
  "Syntax: single/double quotes, escapes, |, &&, ||, ;, >, >>, <.",
  "Quoted literal heredocs: cat > FILE <<'EOF' followed by literal lines and EOF on its own line.",
  "No expansions, wildcards in file operands, background jobs, or subshells.",
  "Output redirections commit only after command success; failed commands preserve existing files.",
  "Text is UTF-8. sha256sum requires Web Crypto (a secure context).",
  "Options: echo -n; printf %s %d %% and \\n/\\t; tee -a;",
  "grep -i -n -v -c -l -q -F/-E -r/-R [-e PATTERN ...] [files]; find [path] [-name glob] [-type f|d];",
  "head/tail -n N or -c N; tail -n +N starts at line N; wc -l -w -c -m;",
  "sed [-n] [-i] [-E] [-e SCRIPT ...] 's/old/new/[gi]' or 'N[,M]p/d'; semicolon-separated scripts accepted.",
  "sed/grep default to basic regex: () + ? | {} are literal unless escaped; -E selects extended regex.",
  "sed replacement & is the full match; \\& is literal &, \\1 is a capture. No-match in-place edits report a warning (exit 0).",
  "sleep SECONDS (0–60, decimal allowed); mkdir -p; rm -r/-f; sort -r/-u; uniq -c. busybox COMMAND invokes an applet.",
  "cp [-r|-R] [-n|-f] SOURCE DEST; mv [-n|-f] SOURCE DEST (files only); rmdir DIR...; stat FILE...;",
  "du [-a|-s] [-b|-k] [path...] reports UTF-8 content size, default rounded KiB (no disk blocks);",
  "basename PATH [SUFFIX]; dirname PATH...; cut -c LIST or -f LIST [-d CHAR] [-s] [files];",
  "tr [-s] SET1 [SET2], tr -d SET1, tr -ds SET1 SET2 (ranges, ASCII classes, escapes; no complement);",
  "diff [-u] FILE1 FILE2 (1 MB/file, one changed-region hunk; exit 0 same, 1 different, 2 error).",
  "stat has path/type/content bytes only; timestamps, permissions, inodes and native disk usage are unavailable.",
  "check FILE... [--type html|js|css|json]: parse source, including inline HTML scripts, with original line/column errors. No execution.",
  "format/beautify [-w|--write|--check] FILE... [--type html|js|css|json]: Prettier formatting; no write by default.",
  "edit FILE --replace 'EXACT OLD' 'NEW' [--all]: literal replacement; refuses zero or ambiguous matches.",
  "base64 [-d|--decode] [-w N] [FILE]; UTF-8 text IO; cmp [-s] FILE1 FILE2; realpath [-m] PATH... (virtual paths).",
  "Use help COMMAND for focused help, busybox --list for command names. Use help for this capability list; unsupported options return errors.",
];

/** The names the "Commands:" line and `busybox --list` show, in the table's order. */
export function listedNames(commands: readonly ShellCommand[]): string[] {
  return commands.filter((command) => command.help?.listed !== false).map((command) => command.name);
}

/** The shell's capability text; the system prompt embeds it, `help` searches it. */
export function shellHelpText(commands: readonly ShellCommand[]): string {
  return [COMMANDS_PREFIX + listedNames(commands).join(" "), ...CAPABILITIES].join("\n");
}

/** What `help` and a bare `busybox` print: the capability list and the commands' own usage lines. */
export function fullHelpText(commands: readonly ShellCommand[]): string {
  const usages = commands.flatMap((command) => (command.help?.usage ? [command.help.usage] : []));
  return shellHelpText(commands) + "\n" + usages.map((usage) => usage + "\n").join("");
}
