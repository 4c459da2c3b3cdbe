// One shell line of 1,000 `touch` commands over a stored tree of about 3 MB, against the
// plain cost of the same updates on a Map and one JSON text of the tree. Bundled and run
// both in Node and in the web engine by ./run.

import { VirtualFileSystem } from "../../frontend/vfs/VirtualFileSystem";
import type { KeyValueStorage } from "../../frontend/vfs/types";

const KEY = "ostrilon_vfs";

export interface BenchOptions {
  storage: KeyValueStorage;
  treeChars: number;
  touches: number;
  rounds: number;
}

export interface BenchResult {
  ours: number[];
  ref: number[];
  storedChars: number;
  errors: string[];
}

/** A tree of 1 KB text files spread over folders, about `chars` characters as JSON. */
function storedTree(chars: number): string {
  const tree: Record<string, unknown> = {
    "/": { type: "dir", children: ["home", "tmp"] },
    "/home": { type: "dir", children: ["user"] },
    "/home/user": { type: "dir", children: ["projects"] },
    "/home/user/projects": { type: "dir", children: [] as string[] },
    "/tmp": { type: "dir", children: [] },
  };
  const body = "lorem ipsum dolor sit amet, ".repeat(40).slice(0, 1000);
  let size = JSON.stringify(tree).length;
  for (let d = 0; size < chars; d++) {
    const dir = `/home/user/projects/p${d}`;
    (tree["/home/user/projects"] as { children: string[] }).children.push(`p${d}`);
    const names: string[] = [];
    tree[dir] = { type: "dir", children: names };
    for (let f = 0; f < 50 && size < chars; f++) {
      names.push(`file${f}.txt`);
      tree[`${dir}/file${f}.txt`] = { type: "file", content: body };
      size += body.length + 60;
    }
  }
  return JSON.stringify(tree);
}

export function runBench(options: BenchOptions): BenchResult {
  const text = storedTree(options.treeChars);
  const result: BenchResult = { ours: [], ref: [], storedChars: text.length, errors: [] };
  for (let round = 0; round < options.rounds; round++) {
    // Ours: the whole line in one batch, as the shell runs it; the line ends with one save.
    options.storage.setItem(KEY, text);
    const vfs = new VirtualFileSystem({ storage: options.storage, log: { warn: () => {} } });
    let t0 = performance.now();
    const batch = vfs.beginBatch();
    for (let i = 0; i < options.touches; i++) {
      const answer = batch.run(() => vfs.touch(`/tmp/t${i}.txt`));
      if (answer.error !== undefined) result.errors.push(answer.error);
    }
    const end = batch.end();
    result.ours.push(performance.now() - t0);
    if (end.error !== undefined) result.errors.push(end.error);
    if (!options.storage.getItem(KEY)?.includes(`"/tmp/t${options.touches - 1}.txt"`)) {
      result.errors.push("the last touch was not stored");
    }

    // Reference: the same updates on a plain Map and one JSON text of it.
    const map = new Map<string, unknown>(Object.entries(JSON.parse(text)));
    t0 = performance.now();
    const tmp: string[] = [];
    for (let i = 0; i < options.touches; i++) {
      const name = `t${i}.txt`;
      tmp.push(name);
      map.set("/tmp/" + name, { type: "file", content: "" });
    }
    map.set("/tmp", { type: "dir", children: tmp });
    const json = JSON.stringify(Object.fromEntries(map));
    result.ref.push(performance.now() - t0);
    if (json.length < text.length) result.errors.push("reference lost data");
  }
  return result;
}

(globalThis as { vfsBench?: unknown }).vfsBench = { runBench };
