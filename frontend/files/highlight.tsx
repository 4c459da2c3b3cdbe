// Syntax highlighting for the source view. Prism only splits the text into tokens; the tokens
// become text nodes and spans, so no file content ever reaches the page as markup.
import "./prismManual";
import Prism from "prismjs";
import "prismjs/components/prism-markup";
import "prismjs/components/prism-css";
import "prismjs/components/prism-clike";
import "prismjs/components/prism-javascript";
import "prismjs/components/prism-jsx";
import "prismjs/components/prism-typescript";
import "prismjs/components/prism-tsx";
import "prismjs/components/prism-python";
import "prismjs/components/prism-json";
import "prismjs/components/prism-markdown";
import "prismjs/components/prism-bash";
import "prismjs/components/prism-go";
import "prismjs/components/prism-rust";
import "prismjs/components/prism-yaml";
import "prismjs/components/prism-toml";
import { chunkSegments, classOf, segmentsOf, type Segment, type TokenStreamLike } from "./sourceChunks";

export type Language =
  | "javascript"
  | "jsx"
  | "typescript"
  | "tsx"
  | "python"
  | "json"
  | "css"
  | "markup"
  | "markdown"
  | "bash"
  | "go"
  | "rust"
  | "yaml"
  | "toml"
  | "plain";

const BY_EXTENSION: Record<string, Language> = {
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "jsx",
  ts: "typescript",
  tsx: "tsx",
  py: "python",
  json: "json",
  css: "css",
  html: "markup",
  htm: "markup",
  xml: "markup",
  svg: "markup",
  md: "markdown",
  sh: "bash",
  bash: "bash",
  go: "go",
  rs: "rust",
  yaml: "yaml",
  yml: "yaml",
  toml: "toml",
};

/** The highlighting language of a path, by the text after the last "." of its name (or the whole name). */
export function languageForPath(path: string): Language {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  const key = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  return Object.prototype.hasOwnProperty.call(BY_EXTENSION, key) ? BY_EXTENSION[key] : "plain";
}

type TokenStream = string | Prism.Token | (string | Prism.Token)[];

function build(stream: TokenStream, into: Node): void {
  if (typeof stream === "string") {
    into.appendChild(document.createTextNode(stream));
    return;
  }
  if (Array.isArray(stream)) {
    for (const part of stream) build(part, into);
    return;
  }
  const span = document.createElement("span");
  span.className = classOf(stream);
  build(stream.content as TokenStream, span);
  into.appendChild(span);
}

/** The text as highlighted DOM nodes (text nodes and spans only, never parsed markup), or null
 * when the language has no grammar. Building the nodes directly keeps a 50,000-character file
 * from passing through React one token at a time. */
export function highlightNodes(text: string, language: Language): DocumentFragment | null {
  if (language === "plain") return null;
  const grammar = Prism.languages[language];
  if (!grammar) return null;
  const fragment = document.createDocumentFragment();
  build(Prism.tokenize(text, grammar), fragment);
  return fragment;
}

/** The source view's text as blocks of lines (see sourceChunks), highlighted when asked and
 * the language has a grammar, else plain. */
export function sourceChunks(text: string, language: Language, highlight: boolean): Segment[][] {
  const grammar = highlight && language !== "plain" ? Prism.languages[language] : undefined;
  return chunkSegments(grammar ? segmentsOf(Prism.tokenize(text, grammar) as TokenStreamLike) : [{ text, path: [] }]);
}
