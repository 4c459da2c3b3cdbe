// A fenced code block of a reply. The text shows at once; the highlighting follows when the
// highlighter has loaded, one block after another in short slices, so a room full of code
// never holds the page for long.
import { useLayoutEffect, useRef } from "react";
import type { Language } from "../../files/highlight";
import { scheduleIdleWork } from "./idleWork";

const FENCE_LANGUAGES: Record<string, Language> = {
  js: "javascript",
  javascript: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  node: "javascript",
  jsx: "jsx",
  ts: "typescript",
  typescript: "typescript",
  tsx: "tsx",
  py: "python",
  python: "python",
  json: "json",
  css: "css",
  html: "markup",
  xml: "markup",
  svg: "markup",
  markup: "markup",
  md: "markdown",
  markdown: "markdown",
  sh: "bash",
  bash: "bash",
  shell: "bash",
  zsh: "bash",
  console: "bash",
  go: "go",
  golang: "go",
  rs: "rust",
  rust: "rust",
  yaml: "yaml",
  yml: "yaml",
  toml: "toml",
};

/** Longer blocks stay plain: tokenizing them would hold the page. */
export const HIGHLIGHT_LIMIT = 20_000;

export function languageOfFence(info: string): Language | null {
  const name = info.trim().split(/\s/)[0].toLowerCase();
  return Object.prototype.hasOwnProperty.call(FENCE_LANGUAGES, name) ? FENCE_LANGUAGES[name] : null;
}

// The file preview's highlighter: the same grammars, tokens built as text nodes and spans.
let highlighter: Promise<typeof import("../../files/highlight")> | null = null;
function loadHighlighter() {
  highlighter ??= import("../../files/highlight");
  return highlighter;
}

export function CodeBlock({ text, info }: { text: string; info: string }) {
  const code = useRef<HTMLElement>(null);
  const language = languageOfFence(info);
  useLayoutEffect(() => {
    const element = code.current;
    if (!element) return;
    element.textContent = text;
    if (!language || text.length > HIGHLIGHT_LIMIT) return;
    let live = true;
    void loadHighlighter().then(
      (module) =>
        live &&
        scheduleIdleWork(() => {
          if (!live) return;
          const nodes = module.highlightNodes(text, language);
          if (nodes) element.replaceChildren(nodes);
        }),
      (err: unknown) => console.warn("Code highlighting unavailable:", err),
    );
    return () => {
      live = false;
    };
  }, [text, language]);
  const label = info.trim().split(/\s/)[0];
  return (
    <div className="message-code-block">
      {label && <div className="message-code-language">{label}</div>}
      <pre className="message-code">
        <code ref={code} className={language ? `language-${language}` : undefined} />
      </pre>
    </div>
  );
}
