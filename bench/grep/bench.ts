// The shell's grep and sed on three workloads, over a workspace mount held in memory (so this
// measures the shell, not the host bridge). The corpus is generated from a fixed seed, so the
// Node driver can write the very same bytes to a tmpfs folder for BusyBox.

import { VirtualFileSystem } from "../../frontend/vfs/VirtualFileSystem";
import { MemoryProvider } from "../../frontend/vfs/testing/memoryProvider";
import { runVirtualShellOn } from "../../frontend/shell/executor";
import { digest, median, random } from "../lib/data";

export { digest, median };

export const MOUNT = "/home/user/workspace";

export interface Workload {
  name: string;
  /** Our line; BusyBox gets the same words with DIR for its folder. */
  ours: string;
  busybox: (dir: string) => string[];
}

export const WORKLOADS: Workload[] = [
  {
    name: "grep_rn_todo_1000_files",
    ours: `grep -rn TODO ${MOUNT}/w`,
    busybox: (dir) => ["grep", "-rn", "TODO", `${dir}/w`],
  },
  {
    name: "grep_c_alternation_4mib",
    ours: `grep -c '\\(foo\\|bar\\)[0-9]\\+' ${MOUNT}/big3.txt`,
    busybox: (dir) => ["grep", "-c", "\\(foo\\|bar\\)[0-9]\\+", `${dir}/big3.txt`],
  },
  {
    name: "sed_swap_groups_4mib",
    ours: `sed 's/\\([a-z]*\\)=\\([0-9]*\\)/\\2=\\1/g' ${MOUNT}/big4.txt`,
    busybox: (dir) => ["sed", "s/\\([a-z]*\\)=\\([0-9]*\\)/\\2=\\1/g", `${dir}/big4.txt`],
  },
];

const WORDS = ["alpha", "beta", "gamma", "delta", "fix", "value", "item", "count", "node", "list", "open", "close"];

function line(next: () => number, extra: () => string): string {
  const parts: string[] = [];
  const n = 4 + Math.floor(next() * 8);
  for (let k = 0; k < n; k++) parts.push(WORDS[Math.floor(next() * WORDS.length)]);
  const e = extra();
  if (e) parts.splice(Math.floor(next() * parts.length), 0, e);
  return parts.join(" ");
}

function textOf(size: number, next: () => number, extra: () => string): string {
  const lines: string[] = [];
  let length = 0;
  while (length < size) {
    const l = line(next, extra);
    lines.push(l);
    length += l.length + 1;
  }
  return lines.join("\n").slice(0, size - 1) + "\n";
}

export interface Corpus {
  /** Relative path below the mount → text. */
  files: Record<string, string>;
}

export function makeCorpus(): Corpus {
  const next = random(20261221);
  const files: Record<string, string> = {};
  for (let k = 0; k < 1000; k++) {
    files[`w/file${String(k).padStart(4, "0")}.txt`] = textOf(16 * 1024, next, () =>
      next() < 0.03 ? "TODO" : next() < 0.02 ? "todo" : "",
    );
  }
  files["big3.txt"] = textOf(4 * 1024 * 1024, next, () => {
    const r = next();
    if (r < 0.05) return "foo" + Math.floor(next() * 100);
    if (r < 0.1) return "bar" + Math.floor(next() * 100);
    if (r < 0.15) return "foobar";
    return "";
  });
  files["big4.txt"] = textOf(4 * 1024 * 1024, next, () => {
    const r = next();
    if (r < 0.6) return WORDS[Math.floor(next() * WORDS.length)] + "=" + Math.floor(next() * 1000);
    if (r < 0.7) return "=" + Math.floor(next() * 10);
    return "";
  });
  return { files };
}

class MemoryStorage {
  private data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
}

export interface Ours {
  run(line: string): Promise<{ stdout: string; stderr: string; exitCode: number }>;
}

export async function setUpOurs(corpus: Corpus): Promise<Ours> {
  const fs = new VirtualFileSystem({ storage: new MemoryStorage(), log: { warn: () => {} } });
  const provider = new MemoryProvider({ files: corpus.files });
  await fs.mounts.mount(MOUNT, provider);
  return { run: (text) => runVirtualShellOn(fs, text) };
}

/** Times our side alone (the engine run has no BusyBox to alternate with). */
export async function timeOurs(
  ours: Ours,
  now: () => number,
  rounds: number,
): Promise<Record<string, { ms: number; digest: string; exitCode: number; stderr: string }>> {
  const figures: Record<string, { ms: number; digest: string; exitCode: number; stderr: string }> = {};
  for (const workload of WORKLOADS) {
    const times: number[] = [];
    let last = { stdout: "", stderr: "", exitCode: 0 };
    for (let k = 0; k < rounds + 2; k++) {
      const start = now();
      last = await ours.run(workload.ours);
      if (k >= 2) times.push(now() - start);
    }
    figures[workload.name] = { ms: median(times), digest: digest(last.stdout), exitCode: last.exitCode, stderr: last.stderr };
  }
  return figures;
}
