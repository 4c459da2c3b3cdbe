import { describe, expect, it } from "vitest";
import { highlightNodes, sourceChunks } from "./highlight";
import {
  CHUNK_LINES,
  chunkElement,
  chunkLines,
  chunkSegments,
  fillSource,
  segmentsOf,
  type FillTiming,
  type Segment,
} from "./sourceChunks";

/** Each character with the classes of the spans around it, outermost first. */
function classedChars(root: Node): string[] {
  const out: string[] = [];
  const walk = (node: Node, classes: string[]) => {
    if (node.nodeType === Node.TEXT_NODE) {
      for (const ch of node.textContent ?? "") out.push(ch + "|" + classes.join(">"));
      return;
    }
    const own = (node as Element).classList?.contains("token") ? [...classes, (node as Element).className] : classes;
    for (const child of node.childNodes) walk(child, own);
  };
  walk(root, []);
  return out;
}

/** The blocks of a text, all filled at once. */
function sourceBlocks(text: string, language: "javascript" | "plain", highlight: boolean): HTMLElement[] {
  const chunks = sourceChunks(text, language, highlight);
  const div = document.createElement("div");
  fillSource(div, chunks, chunks.length);
  return [...div.children] as HTMLElement[];
}

const container = (blocks: HTMLElement[]) => {
  const div = document.createElement("div");
  div.append(...blocks);
  return div;
};

describe("source blocks", () => {
  // A block comment crosses the first cut, a template text the second.
  const L = CHUNK_LINES;
  const js =
    "const a = 1;\n".repeat(L - 2) +
    "/* a comment\nover\nthe cut */ let b = `x\n${a}\ny`;\n" +
    "const c = 'q';\n".repeat(L - 4) +
    "f(`one\ntwo`);\n";

  it("gives every character the classes it has in the whole text", () => {
    const whole = highlightNodes(js, "javascript")!;
    const blocks = sourceBlocks(js, "javascript", true);
    expect(blocks.length).toBe(3);
    expect(classedChars(container(blocks))).toEqual(classedChars(whole));
    // The comment is cut, and both of its parts are comments.
    expect(blocks[0].lastElementChild!.className).toBe("token comment");
    expect(blocks[1].firstElementChild!.className).toBe("token comment");
    expect(blocks[1].lastElementChild!.className).toBe("token template-string");
    expect(blocks[2].firstElementChild!.className).toBe("token template-string");
  });

  it.each([
    ["empty", "", 0],
    ["one line without a line feed", "abc", 1],
    ["exactly one block", "x\n".repeat(CHUNK_LINES), 1],
    ["one line over a block", "x\n".repeat(CHUNK_LINES) + "y", 2],
  ])("cuts %s plain text whole", (_, text, count) => {
    const blocks = sourceBlocks(text, "plain", false);
    expect(blocks.length).toBe(count);
    expect(blocks.map((b) => b.textContent).join("")).toBe(text);
    expect(blocks.every((b) => b.querySelector(".token") === null)).toBe(true);
  });

  it("tells two tokens of the same kind apart, and keeps one token in one span", () => {
    const segments = segmentsOf(["a", { type: "p", content: "(" }, { type: "p", content: ")" }, "b"]);
    const [chunk] = chunkSegments(segments);
    expect(chunk.map((s: Segment) => s.text)).toEqual(["a", "(", ")", "b"]);
    expect([...chunkElement(chunk).children].map((span) => span.outerHTML)).toEqual([
      '<span class="token p">(</span>',
      '<span class="token p">)</span>',
    ]);
    const continued = chunkSegments(segmentsOf([{ type: "s", content: "1\n2\n3" }]), 1);
    expect(continued.map((c) => chunkElement(c).innerHTML)).toEqual([
      '<span class="token s">1\n</span>',
      '<span class="token s">2\n</span>',
      '<span class="token s">3</span>',
    ]);
  });

  it.each([
    ["x\ny\n", 2],
    ["x\ny", 2],
    ["x", 1],
  ])("counts the lines of %j as %i", (text, lines) => {
    expect(chunkLines([{ text, path: [] }])).toBe(lines);
  });

  it("fills the blocks after the first ones in later slices, and stops when replaced", () => {
    const text = "let x = 1;\n".repeat(10 * CHUNK_LINES);
    const queue: (() => void)[] = [];
    const div = document.createElement("div");
    let clock = 0;
    const timing: FillTiming = {
      // Each block takes 3 ms to build, so a slice of 8 ms builds three.
      now: () => (clock += 1.5),
      later: (run, afterFrame) => {
        expect(afterFrame).toBe(queue.length === 0 && div.querySelectorAll(".pending").length === 8);
        return queue.push(run) && run;
      },
      cancel: (handle) => void queue.splice(queue.indexOf(handle as () => void), 1),
    };
    fillSource(div, sourceChunks(text, "javascript", true), 2, timing);
    expect(div.children.length).toBe(10);
    expect(div.querySelectorAll(".pending").length).toBe(8);
    expect(div.children[1].querySelector(".token.keyword")).not.toBeNull();
    // Every block, filled or not, keeps its line count for its height.
    expect([...div.children].map((b) => (b as HTMLElement).style.getPropertyValue("--chunk-lines"))).toEqual(
      Array(10).fill(String(CHUNK_LINES)),
    );
    queue.shift()!();
    const afterOne = div.querySelectorAll(".pending").length;
    expect(afterOne).toBeGreaterThan(0);
    expect(afterOne).toBeLessThan(8);
    while (queue.length > 0) queue.shift()!();
    expect(div.querySelectorAll(".pending").length).toBe(0);
    expect(div.textContent).toBe(text);
    expect(classedChars(div)).toEqual(classedChars(highlightNodes(text, "javascript")!));

    const stop = fillSource(div, sourceChunks(text, "javascript", true), 2, timing);
    stop();
    expect(queue.length).toBe(0);
    expect(div.querySelectorAll(".pending").length).toBe(8);
  });
});
