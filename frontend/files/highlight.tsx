// Syntax highlighting for the source view. Prism only splits the text into tokens; the tokens
// become React elements, so no file content ever reaches the page as markup.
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
import type { ReactNode } from "react";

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

function render(stream: TokenStream, key: string): ReactNode {
  if (typeof stream === "string") return stream;
  if (Array.isArray(stream)) return stream.map((part, i) => render(part, key + "." + i));
  const aliases = stream.alias ? (Array.isArray(stream.alias) ? stream.alias : [stream.alias]) : [];
  const className = ["token", stream.type, ...aliases].join(" ");
  return (
    <span key={key} className={className}>
      {render(stream.content as TokenStream, key)}
    </span>
  );
}

/** The text as highlighted elements, or null when the language has no grammar. */
export function highlight(text: string, language: Language): ReactNode | null {
  if (language === "plain") return null;
  const grammar = Prism.languages[language];
  if (!grammar) return null;
  return render(Prism.tokenize(text, grammar), "t");
}
