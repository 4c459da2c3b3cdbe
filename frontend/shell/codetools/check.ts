import * as acorn from "acorn";
import postcss, { CssSyntaxError } from "postcss";
import { parse as parseHtml } from "parse5";
import { jsonErrorOffset } from "./jsonScan";
import { makeLocator, offsetOf } from "./positions";

export type FileType = "html" | "javascript" | "json" | "css";

export interface Diagnostic {
  /** The file name as the caller gave it. */
  path: string;
  line: number;
  column: number;
  severity: "error";
  message: string;
}

export const MAX_CHECK_LENGTH = 2_000_000;
export const TOO_LARGE_MESSAGE = "Source exceeds the 2 MB checking limit.";
export const UNSUPPORTED_TYPE_MESSAGE = "Supported file types: HTML, JavaScript, JSON, CSS.";

/** The type a file name implies, or null for names we cannot check. */
export function fileTypeOf(path: string): FileType | null {
  const name = path.toLowerCase();
  if (name.endsWith(".html") || name.endsWith(".htm")) return "html";
  if (name.endsWith(".js") || name.endsWith(".mjs") || name.endsWith(".cjs")) return "javascript";
  if (name.endsWith(".json")) return "json";
  if (name.endsWith(".css")) return "css";
  return null;
}

/** A failure found by one parser, placed by its offset into the checked text. */
interface Failure {
  offset: number;
  message: string;
}

type SourceType = "script" | "module";

function parseJs(text: string, sourceType: SourceType): Failure | null {
  try {
    acorn.parse(text, { ecmaVersion: "latest", sourceType, allowHashBang: true });
    return null;
  } catch (err) {
    const e = err as { pos?: unknown; message?: unknown };
    const message = String(e.message ?? err).replace(/\s*\(\d+:\d+\)$/, "");
    // Errors without a position (a stack overflow on absurd nesting) are placed at the start.
    const offset = typeof e.pos === "number" ? e.pos : 0;
    return { offset, message: "JavaScript: " + message };
  }
}

/**
 * Tries each source type in turn; when all fail, the one that got furthest is the most useful
 * to report (a module-only file fails early as a script but late as a module). A tie keeps
 * the earlier attempt.
 */
function checkJs(text: string, attempts: SourceType[]): Failure | null {
  let best: Failure | null = null;
  for (const sourceType of attempts) {
    const failure = parseJs(text, sourceType);
    if (failure === null) return null;
    if (best === null || failure.offset > best.offset) best = failure;
  }
  return best;
}

function jsAttempts(path: string, typeGiven: boolean): SourceType[] {
  if (!typeGiven) {
    const name = path.toLowerCase();
    if (name.endsWith(".mjs")) return ["module"];
    if (name.endsWith(".cjs")) return ["script"];
  }
  return ["script", "module"];
}

function checkCss(text: string): Failure | null {
  try {
    postcss.parse(text);
    return null;
  } catch (err) {
    if (!(err instanceof CssSyntaxError)) {
      return { offset: 0, message: "CSS: " + String((err as Error)?.message ?? err) };
    }
    let offset = 0;
    if (typeof err.line === "number") {
      offset = offsetOf(text, err.line, typeof err.column === "number" ? err.column : 1);
      // The parser drops a leading byte-order mark before counting.
      if (text.charCodeAt(0) === 0xfeff || text.charCodeAt(0) === 0xfffe) offset = Math.min(text.length, offset + 1);
    }
    return { offset, message: "CSS: " + err.reason };
  }
}

function checkJson(text: string): Failure | null {
  try {
    JSON.parse(text);
    return null;
  } catch (err) {
    const message = String((err as Error)?.message ?? err);
    let offset = jsonErrorOffset(text);
    if (offset < 0) {
      const m = /position (\d+)/.exec(message);
      offset = m ? Math.min(Number(m[1]), text.length) : 0;
    }
    return { offset, message: "JSON: " + message };
  }
}

const JS_SCRIPT_TYPES = new Set([
  "",
  "module",
  "text/javascript",
  "text/ecmascript",
  "application/javascript",
  "application/ecmascript",
]);

const HTML_NS = "http://www.w3.org/1999/xhtml";

interface LocatedTag {
  startOffset: number;
  endOffset: number;
}
interface HtmlNode {
  nodeName: string;
  namespaceURI?: string;
  attrs?: { name: string; value: string }[];
  childNodes?: HtmlNode[];
  content?: HtmlNode;
  sourceCodeLocation?: { startTag?: LocatedTag; endTag?: LocatedTag } | null;
}

function checkHtml(text: string): Failure[] {
  const failures: Failure[] = [];
  const doc = parseHtml(text, {
    sourceCodeLocationInfo: true,
    onParseError: (e) => {
      // Documents without a doctype are common and harmless in the web view.
      if (e.code !== "missing-doctype") failures.push({ offset: e.startOffset, message: "HTML: " + e.code });
    },
  }) as unknown as HtmlNode;

  // Iterative walk in document order; a template's content is its own fragment.
  const pending: HtmlNode[] = [doc];
  while (pending.length > 0) {
    const node = pending.pop()!;
    const children = [...(node.childNodes ?? [])];
    if (node.content) children.unshift(node.content);
    for (let k = children.length - 1; k >= 0; k--) pending.push(children[k]);

    // Scripts and styles inside SVG or MathML are foreign content with entities decoded by the
    // parser, so their raw source is not the program; only HTML elements are checked.
    if (node.namespaceURI !== HTML_NS) continue;
    if (node.nodeName !== "script" && node.nodeName !== "style") continue;
    const start = node.sourceCodeLocation?.startTag?.endOffset;
    if (start === undefined) continue;
    const end = node.sourceCodeLocation?.endTag?.startOffset ?? text.length;
    const body = text.slice(start, end);
    let failure: Failure | null = null;
    if (node.nodeName === "script") {
      const attrs = node.attrs ?? [];
      if (attrs.some((a) => a.name === "src")) continue;
      const type = (attrs.find((a) => a.name === "type")?.value ?? "").trim().toLowerCase();
      if (!JS_SCRIPT_TYPES.has(type)) continue;
      failure = checkJs(body, [type === "module" ? "module" : "script"]);
    } else {
      failure = checkCss(body);
    }
    if (failure) failures.push({ offset: start + failure.offset, message: failure.message });
  }
  return failures;
}

/** Syntax errors of a source; empty when it parses. */
export function checkSource(path: string, text: string, type?: FileType): Diagnostic[] {
  const at = (failures: Failure[]): Diagnostic[] => {
    const locate = makeLocator(text);
    return failures.map((f) => ({ path, ...locate(f.offset), severity: "error", message: f.message }));
  };
  if (text.length > MAX_CHECK_LENGTH) return at([{ offset: 0, message: TOO_LARGE_MESSAGE }]);
  const kind = type ?? fileTypeOf(path);
  switch (kind) {
    case "javascript": {
      const failure = checkJs(text, jsAttempts(path, type !== undefined));
      return failure ? at([failure]) : [];
    }
    case "css": {
      const failure = checkCss(text);
      return failure ? at([failure]) : [];
    }
    case "json": {
      const failure = checkJson(text);
      return failure ? at([failure]) : [];
    }
    case "html":
      return at(checkHtml(text));
    default:
      return at([{ offset: 0, message: UNSUPPORTED_TYPE_MESSAGE }]);
  }
}
