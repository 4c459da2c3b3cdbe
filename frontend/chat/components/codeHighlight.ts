// Loaded on demand by the message view's code blocks: the same Prism grammars as the file
// preview, with tokens built as text nodes and spans (never parsed markup).
import "../../files/highlight";
import Prism from "prismjs";
import type { Language } from "../../files/highlight";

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
  const aliases = stream.alias ? (Array.isArray(stream.alias) ? stream.alias : [stream.alias]) : [];
  span.className = ["token", stream.type, ...aliases].join(" ");
  build(stream.content as TokenStream, span);
  into.appendChild(span);
}

/** The code as highlighted nodes, or null when the language has no grammar. */
export function highlightCode(text: string, language: Language): DocumentFragment | null {
  const grammar = Prism.languages[language];
  if (!grammar) return null;
  const fragment = document.createDocumentFragment();
  build(Prism.tokenize(text, grammar), fragment);
  return fragment;
}
