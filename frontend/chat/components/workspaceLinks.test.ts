import { fromMarkdown } from "mdast-util-from-markdown";
import { toString } from "mdast-util-to-string";
import type { Nodes, Root } from "mdast";
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryProvider } from "../../vfs/testing/memoryProvider";
import { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { linkWorkspaceMentions, resolveWorkspaceLink, workspaceLinkUrl } from "./workspaceLinks";

const FOLDER = "/Users/me/ostrilon-workspace";
const A_TXT = "/home/user/workspace/notes/a.txt";

async function fileSystem(): Promise<VirtualFileSystem> {
  const fs = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
  const provider = new MemoryProvider({ nativeDisk: true, files: { "notes/a.txt": "a" } });
  (provider as { details?: unknown }).details = { path: FOLDER + "/", fileManager: "Files" };
  await fs.mounts.mount("/home/user/workspace", provider);
  return fs;
}

let fs: VirtualFileSystem;
beforeEach(async () => {
  fs = await fileSystem();
});

describe("resolveWorkspaceLink", () => {
  it.each([
    [FOLDER + "/notes/a.txt", "vfs", A_TXT],
    ["~/ostrilon-workspace/notes/a.txt", "vfs", A_TXT],
    ["vfs:%2Fhome%2Fuser%2Fworkspace%2Fnotes%2Fa.txt", "vfs", A_TXT],
    [FOLDER, "vfs", "/home/user/workspace"],
    ["~/ostrilon-workspace", "vfs", "/home/user/workspace"],
    ["\\Users\\me\\ostrilon-workspace\\notes\\a.txt", "vfs", A_TXT],
    ["notes/a.txt", "native", A_TXT],
    ["notes/a.txt", "vfs", null],
    [FOLDER + "2/x", "vfs", null],
    ["mailto:me@example.com", "vfs", null],
    ["https://host/a/b", "vfs", null],
    ["#top", "vfs", null],
    ["?debug=true", "vfs", null],
    ["vfs:%E0%A4%A", "vfs", null],
    ["README.md\n", "vfs", null],
    ["", "vfs", null],
    ["~/README.md", "vfs", "/home/user/README.md"],
    ["README.md", "vfs", "/home/user/README.md"],
  ])("%s (shell %s) → %s", (text, shellMode, expected) => {
    expect(resolveWorkspaceLink(text, { fs, shellMode })).toBe(expected);
  });

  it("resolves relative paths against the current directory", () => {
    fs.cd("/home/user/workspace");
    expect(resolveWorkspaceLink("notes/a.txt", { fs, shellMode: "vfs" })).toBe(A_TXT);
    expect(resolveWorkspaceLink("README.md", { fs, shellMode: "vfs" })).toBeNull();
  });

  it("is not a text: null", () => {
    expect(resolveWorkspaceLink(42, { fs })).toBeNull();
  });
});

function linked(markdown: string): { tree: Root; links: string[] } {
  const tree = fromMarkdown(markdown);
  linkWorkspaceMentions(tree, (text) => resolveWorkspaceLink(text, { fs, shellMode: "vfs" }));
  const links: string[] = [];
  const walk = (node: Nodes) => {
    if (node.type === "link") links.push(node.url + " " + toString(node));
    if ("children" in node) node.children.forEach((child) => walk(child as Nodes));
  };
  walk(tree);
  return { tree, links };
}

describe("remarkWorkspaceLinks", () => {
  it.each([
    ["See ~/ostrilon-workspace/notes/a.txt.", [workspaceLinkUrl(A_TXT) + " ~/ostrilon-workspace/notes/a.txt"]],
    ["see https://host/a/b", []],
    ["Open README.md, then go", [workspaceLinkUrl("/home/user/README.md") + " README.md"]],
    ["```\n~/ostrilon-workspace/notes/a.txt\n```", []],
    ["[x](https://e.com) and [~/README.md](https://e.com)", ["https://e.com x", "https://e.com ~/README.md"]],
    ["Missing ~/nothing/here.txt", []],
  ])("%j", (markdown, expected) => {
    expect(linked(markdown).links).toEqual(expected);
  });

  it("keeps the full stop after a link as text", () => {
    const { tree } = linked("Read ~/ostrilon-workspace/notes/a.txt.");
    const paragraph = tree.children[0] as { children: Nodes[] };
    expect(paragraph.children.map((n) => n.type)).toEqual(["text", "link", "text"]);
    expect((paragraph.children[2] as { value: string }).value).toBe(".");
  });

  it("wraps inline code that names a file and keeps it code", () => {
    const { tree } = linked("Look at `~/README.md` now");
    const link = (tree.children[0] as { children: Nodes[] }).children[1] as { type: string; children: Nodes[] };
    expect(link.type).toBe("link");
    expect(link.children[0].type).toBe("inlineCode");
  });

  it("walks a reply nested a thousand levels deep without running out of stack", () => {
    let node: Nodes = { type: "paragraph", children: [{ type: "text", value: "README.md" }] };
    for (let i = 0; i < 1000; i++) node = { type: "blockquote", children: [node as never] };
    const tree: Root = { type: "root", children: [node as never] };
    linkWorkspaceMentions(tree, (text) => resolveWorkspaceLink(text, { fs, shellMode: "vfs" }));
    expect(JSON.stringify(tree)).toContain("vfs:%2Fhome%2Fuser%2FREADME.md");
  });
});
