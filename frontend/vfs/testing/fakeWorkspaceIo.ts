// The host's `workspace_io` over a folder held in memory, for tests of the disk provider: it
// answers like the host (unsorted entries with name, size and type, byte arrays, bare error
// texts) and lets a test refuse one call, hold calls, or answer something malformed. Only
// tests import this module.

export type WorkspaceCall = { cmd: string; args: Record<string, unknown> };

type Node = { type: "dir" } | { type: "file"; bytes: Uint8Array };

const ENOENT = "No such file or directory (os error 2)";

export class FakeWorkspaceIo {
  readonly tree = new Map<string, Node>([["", { type: "dir" }]]);
  readonly calls: WorkspaceCall[] = [];
  /** Answers the next matching call with this rejection text instead. */
  private readonly refusals: { op: string; path?: string; text: string }[] = [];
  /** Replaces the answer of matching calls (malformed answers). */
  answerWith?: (op: string, path: string) => unknown;
  private gate: Promise<void> | null = null;
  private open: (() => void) | null = null;

  constructor(files: Record<string, string | Uint8Array | null> = {}) {
    for (const [path, content] of Object.entries(files)) {
      if (content === null) this.addDir(path);
      else this.put(path, content);
    }
  }

  addDir(path: string): void {
    const parts = path.split("/");
    for (let i = 1; i <= parts.length; i++) this.tree.set(parts.slice(0, i).join("/"), { type: "dir" });
  }

  put(path: string, content: string | Uint8Array): void {
    const cut = path.lastIndexOf("/");
    if (cut > 0) this.addDir(path.slice(0, cut));
    this.tree.set(path, {
      type: "file",
      bytes: typeof content === "string" ? new TextEncoder().encode(content) : content,
    });
  }

  text(path: string): string | undefined {
    const node = this.tree.get(path);
    return node?.type === "file" ? new TextDecoder().decode(node.bytes) : undefined;
  }

  refuse(op: string, text: string, path?: string): this {
    this.refusals.push({ op, path, text });
    return this;
  }

  pause(): void {
    if (!this.gate) this.gate = new Promise((resolve) => (this.open = resolve));
  }

  resume(): void {
    this.open?.();
    this.gate = this.open = null;
  }

  ops(op: string): string[] {
    return this.calls.filter((c) => c.args.operation === op).map((c) => String(c.args.path ?? ""));
  }

  /** The provider's way to the host, answered by this fake. */
  readonly host = {
    workspaceIo: (args: object) => this.invoke("workspace_io", args as Record<string, unknown>),
    reveal: () => this.invoke("reveal_workspace", {}),
  };

  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    while (this.gate) await this.gate;
    if (cmd === "reveal_workspace") return null;
    if (cmd !== "workspace_io") throw `Command ${cmd} not found`;
    const op = String(args.operation);
    const path = String(args.path ?? "");
    const refusal = this.refusals.findIndex((r) => r.op === op && (r.path === undefined || r.path === path));
    if (refusal >= 0) throw this.refusals.splice(refusal, 1)[0].text;
    if (this.answerWith) {
      const answer = this.answerWith(op, path);
      if (answer !== undefined) return answer;
    }
    const node = this.tree.get(path);
    switch (op) {
      case "info":
        return { fileManager: "Files", path: "/home/tester/ostrilon-workspace" };
      case "list": {
        if (node?.type !== "dir") throw node ? "Not a directory (os error 20)" : ENOENT;
        const prefix = path === "" ? "" : path + "/";
        const out = [];
        for (const [key, child] of this.tree) {
          if (key === "" || !key.startsWith(prefix) || key.slice(prefix.length).includes("/")) continue;
          out.push({
            name: key.slice(prefix.length),
            size: child.type === "file" ? child.bytes.length : 4096,
            type: child.type,
          });
        }
        return out;
      }
      case "read":
        if (!node) throw ENOENT;
        if (node.type === "dir") throw "Is a directory (os error 21)";
        return Array.from(node.bytes);
      case "write": {
        const bytes = args.bytes as number[] | undefined;
        if (!bytes) throw "Missing file contents";
        if (bytes.length > 4 * 1024 * 1024) throw "File exceeds 4 MB";
        if (node?.type === "dir") throw "Cannot overwrite a directory";
        this.tree.set(path, { type: "file", bytes: Uint8Array.from(bytes) });
        return null;
      }
      case "mkdir":
        if (node) throw "File exists (os error 17)";
        this.tree.set(path, { type: "dir" });
        return null;
      case "remove":
        if (path === "") throw "Workspace root is protected";
        if (!node) throw ENOENT;
        for (const key of [...this.tree.keys()]) {
          if (key.startsWith(path + "/")) {
            if (!args.recursive) throw "Directory not empty (os error 39)";
            this.tree.delete(key);
          }
        }
        this.tree.delete(path);
        return null;
      default:
        throw "Unsupported workspace operation";
    }
  };
}
