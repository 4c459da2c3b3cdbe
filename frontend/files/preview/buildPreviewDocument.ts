// Turns an HTML file of the page's file system, draft included, into one self-contained
// document for the sandboxed preview frame. Every local resource is read from the file system
// and written in as a data address, so the frame needs no file access and no network, and a
// content security policy forbids the rest. A resource that cannot or may not be loaded becomes
// an empty data address and a warning; the preview still shows.
//
// References are resolved strictly one after another: a load in progress is then always part
// of the chain of the reference being resolved, so files that import each other end in the
// cycle warning instead of waiting on each other, and every build finishes.

import { parse, serializeOuter, type DefaultTreeAdapterMap } from "parse5";
import { documents } from "../documents";
import { isAtOrBelow, normalize, parentOf } from "../../vfs/paths";
import type { Mount } from "../../vfs/types";
import { vfs as pageVfs, type VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { loadCodeTools } from "../../shell/codetools/load";
import { base64, percentEncode, utf8Length } from "./encoding";
import { HOST_FILE_LIMIT } from "../../foundation/limits";

type Node = DefaultTreeAdapterMap["node"];
type Element = DefaultTreeAdapterMap["element"];
type TextNode = DefaultTreeAdapterMap["textNode"];

export const PREVIEW_CSP =
  "default-src 'none'; script-src 'unsafe-inline' data: blob:; style-src 'unsafe-inline' data: blob:; img-src data: blob:; font-src data: blob:; connect-src 'none'; frame-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'";

export const MAX_RESOURCES = 150;
export const MAX_INPUT_BYTES = HOST_FILE_LIMIT;
export const MAX_OUTPUT_CHARS = 12_000_000;

export const PREVIEW_TOO_LARGE = "Preview exceeds 4 MB";
export const EXPANDED_TOO_LARGE = "Expanded preview exceeds 12 MB";
export const EXTERNAL_PREFIX = "External resource is not loaded: ";
export const OUTSIDE_PREFIX = "Resource is outside this preview workspace: ";
export const CYCLE_PREFIX = "Cyclic resource imports are not supported: ";
export const RESOURCE_LIMIT = "Preview resource limit reached (150 files)";

const EMPTY_DATA = "data:,";

const MIME_TYPES: Record<string, string> = {
  css: "text/css",
  js: "text/javascript",
  mjs: "text/javascript",
  json: "application/json",
  svg: "image/svg+xml",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  ico: "image/x-icon",
  woff: "font/woff",
  woff2: "font/woff2",
  ttf: "font/ttf",
};
const TEXT_TYPES = new Set(["css", "js", "mjs", "svg", "json"]);
const CHECKED_TYPES = new Set(["css", "js", "mjs", "json"]);

const SCHEME = /^[a-z][a-z0-9_+.-]*:/i;
const CSS_IMPORT = /@import\s+(?:url\(\s*)?(["'])(.*?)\1\s*\)?([^;]*);/gi;
const CSS_URL = /url\(\s*(["']?)([^\s"')]*)\1\s*\)/gi;
// A static import or export with a quoted specifier on one line, or a dynamic import( with one.
const JS_IMPORT =
  /(\b(?:import|export)\b\s*(?:[^'"`;\n]*?\bfrom\s*)?)(["'])([^"'\n]*)\2|(\bimport\s*\(\s*)(["'])([^"'\n]*)\5/g;

export type PreviewResult = { html: string; warnings: string[] } | { error: string };

export type TextReader = (path: string) => Promise<string>;

export interface PreviewFileSystem {
  exists(path: string): boolean;
  readBytes(path: string): Promise<{ result?: Uint8Array; error?: string }>;
  mounts: { owner(path: string): Mount | undefined };
}

interface CodeTools {
  checkSource(path: string, text: string): { length: number }[];
  diagnosticText(findings: never[], text: string): string;
}

function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

class ResourceFailure extends Error {}
const failWith = (message: string): never => {
  throw new ResourceFailure(message);
};
const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Replaces each match of a global pattern by an awaited replacement, one match at a time. */
async function replaceSequentially(
  text: string,
  shared: RegExp,
  replace: (match: RegExpExecArray) => Promise<string>,
): Promise<string> {
  // A replacement may inline another file with the same pattern, so each call needs its own
  // matcher state.
  const pattern = new RegExp(shared.source, shared.flags);
  const parts: string[] = [];
  let last = 0;
  for (let match = pattern.exec(text); match !== null; match = pattern.exec(text)) {
    parts.push(text.slice(last, match.index), await replace(match));
    last = match.index + match[0].length;
    if (match[0].length === 0) pattern.lastIndex++;
  }
  parts.push(text.slice(last));
  return parts.join("");
}

type Outcome = { address: string } | { failure: string };

class PreviewBuild {
  readonly warnings: string[] = [];
  private readonly warned = new Set<string>();
  private readonly outcomes = new Map<string, Outcome>();
  private inputBytes = 0;
  private readonly root: string;
  private readonly owner: Mount | undefined;
  private readonly htmlDir: string;

  constructor(
    private readonly htmlPath: string,
    private readonly fs: PreviewFileSystem,
    private readonly reader: TextReader,
    private readonly tools: CodeTools,
  ) {
    this.owner = fs.mounts.owner(htmlPath);
    this.htmlDir = parentOf(htmlPath);
    this.root = this.owner ? this.owner.root : htmlPath.startsWith("/home/user/") ? "/home/user" : this.htmlDir;
  }

  start(bytes: number): void {
    this.inputBytes = bytes;
  }

  private warn(message: string): void {
    if (this.warned.has(message)) return;
    this.warned.add(message);
    this.warnings.push(message);
  }

  /** The address a reference becomes; a refusal becomes a warning and the empty data address. */
  async resolve(reference: string, holder: string, chain: readonly string[]): Promise<string> {
    if (reference === "" || reference.startsWith("#") || reference.startsWith("data:")) return reference;
    try {
      return await this.resolveOrFail(reference, holder, chain);
    } catch (err) {
      this.warn(messageOf(err));
      return EMPTY_DATA;
    }
  }

  private async resolveOrFail(reference: string, holder: string, chain: readonly string[]): Promise<string> {
    if (SCHEME.test(reference) || reference.startsWith("//")) failWith(EXTERNAL_PREFIX + reference);
    const cut = reference.search(/[?#]/);
    const decoded = decodeURIComponent(cut < 0 ? reference : reference.slice(0, cut));
    let resolved: string;
    if (decoded.startsWith("/")) {
      resolved = this.fs.exists(normalize(decoded)) ? decoded : this.htmlDir + decoded;
    } else {
      resolved = parentOf(holder) + "/" + decoded;
    }
    resolved = normalize(resolved);
    if (!isAtOrBelow(resolved, this.root) || this.fs.mounts.owner(resolved) !== this.owner) {
      failWith(OUTSIDE_PREFIX + reference);
    }
    if (chain.includes(resolved)) failWith(CYCLE_PREFIX + resolved);

    let outcome = this.outcomes.get(resolved);
    if (!outcome) {
      if (this.outcomes.size >= MAX_RESOURCES) {
        outcome = { failure: RESOURCE_LIMIT };
      } else {
        // Reserve the slot before the load, so it counts once whatever happens inside.
        this.outcomes.set(resolved, { failure: RESOURCE_LIMIT });
        try {
          outcome = { address: await this.load(resolved, [...chain, resolved]) };
        } catch (err) {
          outcome = { failure: messageOf(err) };
        }
        this.outcomes.set(resolved, outcome);
      }
    }
    if ("failure" in outcome) failWith(outcome.failure);
    return (outcome as { address: string }).address;
  }

  private addInput(bytes: number): void {
    this.inputBytes += bytes;
  }

  private overLimit(): boolean {
    return this.inputBytes > MAX_INPUT_BYTES;
  }

  private async load(path: string, chain: readonly string[]): Promise<string> {
    const ext = extensionOf(path);
    const type = MIME_TYPES[ext] ?? "application/octet-stream";
    if (TEXT_TYPES.has(ext)) {
      let text = await this.reader(path);
      this.addInput(utf8Length(text));
      if (CHECKED_TYPES.has(ext)) {
        const findings = this.tools.checkSource(path, text);
        if (findings.length > 0) failWith(this.tools.diagnosticText(findings as never[], text));
      }
      if (this.overLimit()) failWith(PREVIEW_TOO_LARGE);
      if (ext === "css") text = await this.inlineStyleSheet(text, path, chain);
      else if (ext === "js" || ext === "mjs") text = await this.rewriteImports(text, path, chain);
      return `data:${type};charset=utf-8,${percentEncode(text)}`;
    }
    const read = await this.fs.readBytes(path);
    if (read.error !== undefined || !read.result) failWith(read.error ?? "Unable to read " + path);
    const bytes = read.result as Uint8Array;
    this.addInput(bytes.length);
    if (this.overLimit()) failWith(PREVIEW_TOO_LARGE);
    return `data:${type};base64,${base64(bytes)}`;
  }

  async inlineStyleSheet(text: string, holder: string, chain: readonly string[]): Promise<string> {
    const imported = await replaceSequentially(text, CSS_IMPORT, async (m) => {
      const address = await this.resolve(m[2], holder, chain);
      return `@import url("${address}")${m[3]};`;
    });
    return replaceSequentially(imported, CSS_URL, async (m) => `url("${await this.resolve(m[2], holder, chain)}")`);
  }

  async rewriteImports(text: string, holder: string, chain: readonly string[]): Promise<string> {
    return replaceSequentially(text, JS_IMPORT, async (m) => {
      const [lead, specifier] = m[1] !== undefined ? [m[1], m[3]] : [m[4], m[6]];
      return lead + JSON.stringify(await this.resolve(specifier, holder, chain));
    });
  }
}

// ---- the document tree ----

function isElement(node: Node): node is Element {
  return "tagName" in node;
}

function* elements(node: Node): Generator<Element> {
  const children = "childNodes" in node ? node.childNodes : [];
  for (const child of [...children]) {
    if (isElement(child)) {
      yield child;
      yield* elements(child);
    }
    // The content of a template is a tree of its own; resources there are used when it is
    // instantiated, so they are inlined too.
    if (isElement(child) && child.tagName === "template" && "content" in child) {
      yield* elements((child as unknown as { content: Node }).content);
    }
  }
}

const attr = (el: Element, name: string) => el.attrs.find((a) => a.name === name);
const dropAttr = (el: Element, name: string) => {
  el.attrs = el.attrs.filter((a) => a.name !== name);
};
function detach(el: Element): void {
  const parent = el.parentNode as Element | null;
  if (parent) parent.childNodes = parent.childNodes.filter((child) => child !== el);
}

const SRC_ELEMENTS = new Set(["script", "img", "source", "video", "audio", "input"]);

export interface PreviewOptions {
  fs?: PreviewFileSystem;
  tools?: CodeTools;
}

export async function buildPreviewDocument(
  path: string,
  htmlText: string,
  reader: TextReader = (p) => documents.read(p),
  options: PreviewOptions = {},
): Promise<PreviewResult> {
  const fs: PreviewFileSystem = options.fs ?? (pageVfs as VirtualFileSystem);
  const tools: CodeTools = options.tools ?? ((await loadCodeTools()) as unknown as CodeTools);
  path = normalize(path);

  const findings = tools.checkSource(path, htmlText);
  if (findings.length > 0) return { error: tools.diagnosticText(findings as never[], htmlText) };
  const htmlBytes = utf8Length(htmlText);
  if (htmlBytes > MAX_INPUT_BYTES) throw new Error(PREVIEW_TOO_LARGE);

  const build = new PreviewBuild(path, fs, reader, tools);
  build.start(htmlBytes);
  const document = parse(htmlText);

  for (const el of [...elements(document)]) {
    if (el.tagName === "base" || (el.tagName === "meta" && attr(el, "http-equiv"))) detach(el);
  }

  for (const el of [...elements(document)]) {
    const isLink = el.tagName === "link" && attr(el, "href") !== undefined;
    if (!isLink && !(SRC_ELEMENTS.has(el.tagName) && attr(el, "src") !== undefined)) continue;
    if (isLink && attr(el, "rel")?.value !== "stylesheet") {
      detach(el);
      continue;
    }
    const target = attr(el, "src") ?? attr(el, "href");
    if (!target) continue;
    target.value = await build.resolve(target.value, path, [path]);
    dropAttr(el, "integrity");
    dropAttr(el, "crossorigin");
  }

  for (const el of [...elements(document)]) {
    if (el.tagName !== "style") continue;
    for (const child of el.childNodes) {
      if (child.nodeName !== "#text") continue;
      const text = child as TextNode;
      const inlined = await build.inlineStyleSheet(text.value, path, [path]);
      text.value = inlined.replace(/<\/style/gi, "<\\/style");
    }
  }

  for (const el of [...elements(document)]) {
    const style = attr(el, "style");
    if (style) style.value = await build.inlineStyleSheet(style.value, path, [path]);
  }

  const moduleHolder = path + ".mjs";
  for (const el of [...elements(document)]) {
    if (el.tagName !== "script" || attr(el, "src") !== undefined || attr(el, "type")?.value !== "module") continue;
    for (const child of el.childNodes) {
      if (child.nodeName !== "#text") continue;
      const text = child as TextNode;
      text.value = await build.rewriteImports(text.value, moduleHolder, [path]);
    }
  }

  for (const el of [...elements(document)]) dropAttr(el, "srcset");

  const htmlElement = document.childNodes.find(isElement);
  const head = htmlElement?.childNodes.find((n): n is Element => isElement(n) && n.tagName === "head");
  if (!htmlElement || !head) throw new Error("The page has no document element");
  const meta: Element = {
    nodeName: "meta",
    tagName: "meta",
    attrs: [
      { name: "http-equiv", value: "Content-Security-Policy" },
      { name: "content", value: PREVIEW_CSP },
    ],
    namespaceURI: head.namespaceURI,
    childNodes: [],
    parentNode: head,
  } as Element;
  head.childNodes.unshift(meta);

  const html = "<!doctype html>\n" + serializeOuter(htmlElement);
  if (html.length > MAX_OUTPUT_CHARS) throw new Error(EXPANDED_TOO_LARGE);
  return { html, warnings: build.warnings };
}
