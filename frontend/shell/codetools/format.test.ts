import { describe, expect, it } from "vitest";
import { createFormatClient, formatSource, type FormatWorkerLike } from "./format";
import { answerFormatRequest, type FormatRequest } from "./prettierRunner";

describe("formatSource", () => {
  it.each([
    ["a.js", "const a = {b:1,\n  c:[1,2]}", "const a = { b: 1, c: [1, 2] };\n"],
    ["a.css", "a{color:red;margin:0}", "a {\n  color: red;\n  margin: 0;\n}\n"],
    ["a.json", '{"a":1,"b":[true,null]}', '{ "a": 1, "b": [true, null] }\n'],
    [
      "a.html",
      "<!DOCTYPE html><html><head><style>p{margin:0}</style></head><body><script>let x=1</script></body></html>",
      "<!DOCTYPE html>\n<html>\n  <head>\n    <style>\n      p {\n        margin: 0;\n      }\n    </style>\n  </head>\n  <body>\n    <script>\n      let x = 1;\n    </script>\n  </body>\n</html>\n",
    ],
  ])("formats %s with its parser", async (path, text, expected) => {
    expect(await formatSource(path, text)).toBe(expected);
  });

  it("wraps at 100 columns", async () => {
    const call = `f(${Array.from({ length: 15 }, (_, k) => `arg${k}`).join(", ")});`;
    expect(call.length).toBeGreaterThan(80);
    expect(call.length).toBeLessThanOrEqual(100);
    expect(await formatSource("a.js", call)).toBe(call + "\n");
    const longer = `f(${Array.from({ length: 20 }, (_, k) => `arg${k}`).join(", ")});`;
    expect((await formatSource("a.js", longer)).split("\n").length).toBeGreaterThan(2);
  });

  it("refuses a source that does not parse with the rendered diagnostics", async () => {
    await expect(formatSource("a.js", "let x = ;")).rejects.toThrow(
      "a.js:1:9: error: JavaScript: Unexpected token\nlet x = ;\n        ^",
    );
    await expect(formatSource("notes.txt", "x")).rejects.toThrow("Supported file types: HTML, JavaScript, JSON, CSS.");
  });

  it("uses an explicit type", async () => {
    expect(await formatSource("notes.txt", "a{b:c}", "css")).toBe("a {\n  b: c;\n}\n");
  });
});

/** A worker stand-in that answers through the real request handler, in the order it is told. */
class FakeWorker implements FormatWorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  received: FormatRequest[] = [];
  terminated = false;
  postMessage(message: unknown) {
    this.received.push(message as FormatRequest);
  }
  terminate() {
    this.terminated = true;
  }
  async answer(index: number) {
    const reply = await answerFormatRequest(this.received[index]);
    this.onmessage?.({ data: reply } as MessageEvent);
  }
  fail() {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
}

describe("format client", () => {
  it("matches replies to requests by id, whatever order they come back in", async () => {
    const worker = new FakeWorker();
    const format = createFormatClient(() => worker);
    const first = format("a  =  1", "babel");
    const second = format("b{c:d}", "css");
    await worker.answer(1);
    await worker.answer(0);
    expect(await first).toBe("a = 1;\n");
    expect(await second).toBe("b {\n  c: d;\n}\n");
  });

  it("rejects with the formatter's own message", async () => {
    const worker = new FakeWorker();
    const format = createFormatClient(() => worker);
    const result = format("a = (", "babel");
    await worker.answer(0);
    await expect(result).rejects.toThrow(/Unexpected token/);
  });

  it("formats on this thread when the worker dies or cannot be made", async () => {
    const worker = new FakeWorker();
    const format = createFormatClient(() => worker);
    const waiting = format("x  =  2", "babel");
    worker.fail();
    expect(worker.terminated).toBe(true);
    expect(await waiting).toBe("x = 2;\n");
    // Later calls no longer try the dead worker.
    expect(await format("y=3", "babel")).toBe("y = 3;\n");
    expect(worker.received).toHaveLength(1);

    const throwing = createFormatClient(() => {
      throw new Error("workers are blocked");
    });
    expect(await throwing("z=4", "babel")).toBe("z = 4;\n");
  });
});
