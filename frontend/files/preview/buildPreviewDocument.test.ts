import { describe, expect, it, vi } from "vitest";
import { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { MemoryProvider } from "../../vfs/testing/memoryProvider";
import { DocumentStore } from "../documents";
import {
  buildPreviewDocument,
  CYCLE_PREFIX,
  EXPANDED_TOO_LARGE,
  EXTERNAL_PREFIX,
  OUTSIDE_PREFIX,
  PREVIEW_CSP,
  PREVIEW_TOO_LARGE,
  RESOURCE_LIMIT,
} from "./buildPreviewDocument";
import { base64, percentEncode, utf8Length } from "./encoding";

const SITE = "/home/user/site";
const WS = "/home/user/workspace";
const page = (head: string, body = "") =>
  `<!doctype html>\n<html><head><title>t</title>${head}</head><body>${body}</body></html>`;

function site(files: Record<string, string> = {}) {
  const fs = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
  const base: Record<string, string> = {
    "style.css": '@import "more.css";\nbody { background: url(img/a.png); }',
    "more.css": "p { color: red; }",
    "img/a.png": "PNGDATA",
    "app.js": 'import { x } from "./lib.js";\nconsole.log(x);',
    "lib.js": "export const x = 1;",
    "self.css": '@import "self.css";\nh1 { color: blue; }',
    "c1.css": '@import "c2.css";\n.a{}',
    "c2.css": '@import "c1.css";\n.b{}',
    "bad.js": "let = ;",
    ...files,
  };
  for (const [name, text] of Object.entries(base)) fs.write(`${SITE}/${name}`, text);
  const store = new DocumentStore(fs);
  const build = (html: string, path = SITE + "/index.html", reader = (p: string) => store.read(p)) =>
    buildPreviewDocument(path, html, reader, { fs });
  return { fs, store, build };
}

function ok(result: Awaited<ReturnType<typeof buildPreviewDocument>>) {
  if ("error" in result) throw new Error("unexpected diagnostics: " + result.error);
  return result;
}

function parsed(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

const decodeData = (address: string) => decodeURIComponent(address.slice(address.indexOf(",") + 1));

describe("buildPreviewDocument: the document", () => {
  it("inlines a linked style sheet with its own imports and pictures, under the policy", async () => {
    const { build } = site();
    const result = ok(await build(page('<link rel="stylesheet" href="style.css" integrity="x" crossorigin>')));
    expect(result.html.startsWith("<!doctype html>\n<html>")).toBe(true);
    expect(result.warnings).toEqual([]);
    const doc = parsed(result.html);
    const first = doc.head.firstElementChild!;
    expect([first.getAttribute("http-equiv"), first.getAttribute("content")]).toEqual([
      "Content-Security-Policy",
      PREVIEW_CSP,
    ]);
    const link = doc.querySelector("link")!;
    expect(link.hasAttribute("integrity") || link.hasAttribute("crossorigin")).toBe(false);
    const href = link.getAttribute("href")!;
    expect(href.startsWith("data:text/css;charset=utf-8,")).toBe(true);
    const css = decodeData(href);
    expect(css).toContain('@import url("data:text/css;charset=utf-8,p%20%7B%20color%3A%20red%3B%20%7D");');
    expect(css).toContain(`url("data:image/png;base64,${btoa("PNGDATA")}")`);
  });

  it("removes other links, base, http-equiv metas and srcset", async () => {
    const { build } = site();
    const result = ok(
      await build(
        page(
          '<link rel="icon" href="img/a.png"><link rel="preload" href="style.css"><link rel="Stylesheet" href="style.css">' +
            '<base href="https://example.com/"><meta http-equiv="refresh" content="0;url=https://example.com"><meta charset="utf-8">',
          '<img src="img/a.png" srcset="img/a.png 2x">',
        ),
      ),
    );
    const doc = parsed(result.html);
    expect(doc.querySelectorAll("link, base").length).toBe(0);
    expect(doc.querySelectorAll("meta[http-equiv]").length).toBe(1);
    expect(doc.querySelector("meta[charset]")).not.toBeNull();
    expect(doc.querySelector("img")!.hasAttribute("srcset")).toBe(false);
  });

  it("answers the checker's diagnostics for a broken page and builds nothing", async () => {
    const { build } = site();
    const result = await build(page("<style>p { color: red; </style>"));
    expect("error" in result && result.error).toMatch(/index\.html:\d+:\d+: error:/);
  });

  it("rewrites inline style attributes and inline module imports", async () => {
    const { build } = site();
    const result = ok(
      await build(
        page(
          "",
          '<div style="background:url(\'img/a.png\')"></div><script type="module">import { x } from "./lib.js"; import("./lib.js");</script>',
        ),
      ),
    );
    const doc = parsed(result.html);
    expect(doc.querySelector("div")!.getAttribute("style")).toBe(
      `background:url("data:image/png;base64,${btoa("PNGDATA")}")`,
    );
    const script = doc.querySelector("script")!.textContent!;
    const lib = `"data:text/javascript;charset=utf-8,${percentEncode("export const x = 1;")}"`;
    expect(script).toBe(`import { x } from ${lib}; import(${lib});`);
  });

  it("inlines a script and the module it imports from its own folder", async () => {
    const { build } = site();
    const result = ok(await build(page('<script type="module" src="app.js"></script>')));
    const app = decodeData(parsed(result.html).querySelector("script")!.getAttribute("src")!);
    expect(app).toContain(`from "data:text/javascript;charset=utf-8,${percentEncode("export const x = 1;")}"`);
  });

  it("throws for a page over 4 MB and for an expansion over 12 million characters", async () => {
    // Percent-encoding makes each two-byte "é" six characters long, and a sheet read once
    // may be used many times.
    const { build } = site({ "big.css": `p{content:"${"é".repeat(1_000_000)}"}` });
    // 1.5 million three-byte characters pass the checker's character limit, not the byte limit.
    await expect(build(page("", "<p>" + "€".repeat(1_500_000) + "</p>"))).rejects.toThrow(PREVIEW_TOO_LARGE);
    await expect(build(page('<link rel="stylesheet" href="big.css">'.repeat(3)))).rejects.toThrow(EXPANDED_TOO_LARGE);
  }, 30_000);
});

describe("buildPreviewDocument: references that are refused", () => {
  it.each([
    ["https://example.com/a.png", EXTERNAL_PREFIX + "https://example.com/a.png"],
    ["//cdn.example.com/x.png", EXTERNAL_PREFIX + "//cdn.example.com/x.png"],
    ["file:///etc/passwd", EXTERNAL_PREFIX + "file:///etc/passwd"],
    ["javascript:alert(1)", EXTERNAL_PREFIX + "javascript:alert(1)"],
    ["vfs:/home/user/site/img/a.png", EXTERNAL_PREFIX + "vfs:/home/user/site/img/a.png"],
    ["../../etc/passwd", OUTSIDE_PREFIX + "../../etc/passwd"],
    ["/etc/passwd", null],
    ["%zz.png", "URI malformed"],
    ["missing.png", "cat: /home/user/site/missing.png: No such file"],
  ])("%s", async (reference, warning) => {
    const { build } = site();
    const result = ok(await build(page("", `<img src="${reference}">`)));
    expect(parsed(result.html).querySelector("img")!.getAttribute("src")).toBe("data:,");
    if (warning) expect(result.warnings).toEqual([warning]);
    else expect(result.warnings).toHaveLength(1);
  });

  it("warns once for a style sheet that imports itself and keeps the rest", async () => {
    const { build } = site();
    const result = ok(await build(page('<link rel="stylesheet" href="self.css">')));
    expect(result.warnings).toEqual([CYCLE_PREFIX + SITE + "/self.css"]);
    expect(decodeData(parsed(result.html).querySelector("link")!.getAttribute("href")!)).toContain(
      '@import url("data:,");\nh1 { color: blue; }',
    );
  });

  it("finishes when two style sheets import each other from one style element", async () => {
    const { build } = site();
    const result = ok(await build(page('<style>@import "c1.css";</style>')));
    expect(result.warnings).toEqual([CYCLE_PREFIX + SITE + "/c1.css"]);
  });

  it("refuses a page in the workspace mount that climbs into the local tree", async () => {
    const { fs, build } = site();
    await fs.mounts.mount(WS, new MemoryProvider({ nativeDisk: true, files: { "page.html": "" } }));
    fs.write("/home/user/notes.css", "p{}");
    const result = ok(await build(page('<link rel="stylesheet" href="../notes.css">'), WS + "/page.html"));
    expect(result.warnings).toEqual([OUTSIDE_PREFIX + "../notes.css"]);
  });

  it("leaves out a script with a syntax error and a bare package name", async () => {
    const { build } = site();
    const result = ok(await build(page('<script src="bad.js"></script><script src="lodash"></script>')));
    expect(result.warnings[0]).toMatch(/bad\.js:1:\d+: error: JavaScript/);
    expect(result.warnings[1]).toMatch(/No such file/);
  });

  it("counts 150 distinct resources and refuses every further one", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 152; i++) files[`p${i}.svg`] = "<svg/>";
    const { build } = site(files);
    const images = Object.keys(files)
      .map((name) => `<img src="${name}">`)
      .join("");
    const result = ok(await build(page("", images)));
    const sources = [...parsed(result.html).querySelectorAll("img")].map((img) => img.getAttribute("src"));
    expect(sources.filter((src) => src === "data:,")).toHaveLength(2);
    expect(sources[149]).not.toBe("data:,");
    expect(result.warnings).toEqual([RESOURCE_LIMIT]);
  });

  it("refuses the resource that crosses 4 MB of input and every later one", async () => {
    const big = "a".repeat(2_500_000);
    const { build } = site({ "one.svg": big, "two.svg": big, "three.svg": "<svg/>" });
    const result = ok(await build(page("", '<img src="one.svg"><img src="two.svg"><img src="three.svg">')));
    const sources = [...parsed(result.html).querySelectorAll("img")].map((img) => img.getAttribute("src")!);
    expect(sources.map((src) => src === "data:,")).toEqual([false, true, true]);
    expect(result.warnings).toEqual([PREVIEW_TOO_LARGE]);
  }, 30_000);
});

describe("buildPreviewDocument: resolving and reading", () => {
  it("reads a picture used ten times once", async () => {
    const { fs, build } = site();
    const spy = vi.spyOn(fs, "readBytes");
    ok(await build(page("", '<img src="img/a.png">'.repeat(10))));
    expect(spy).toHaveBeenCalledTimes(1);
  });

  it("reads a missing absolute path relative to the page's folder", async () => {
    const { build } = site();
    const result = ok(await build(page("", '<img src="/img/a.png?v=2#x">')));
    expect(result.warnings).toEqual([]);
    expect(parsed(result.html).querySelector("img")!.getAttribute("src")).toBe(
      `data:image/png;base64,${btoa("PNGDATA")}`,
    );
  });

  it("uses the unsaved draft of a style sheet open in another buffer", async () => {
    const { store, build } = site();
    await store.load(SITE + "/more.css");
    store.edit(SITE + "/more.css", "p { color: green; }");
    const result = ok(await build(page('<link rel="stylesheet" href="more.css">')));
    expect(decodeData(parsed(result.html).querySelector("link")!.getAttribute("href")!)).toBe("p { color: green; }");
  });

  it("keeps empty, fragment and data references as they are", async () => {
    const { build } = site();
    const result = ok(await build(page("", '<img src=""><img src="#x"><img src="data:image/png;base64,AA==">')));
    expect([...parsed(result.html).querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([
      "",
      "#x",
      "data:image/png;base64,AA==",
    ]);
  });
});

describe("encodings", () => {
  it.each([
    ["a*b é", "a%2ab%20%C3%A9"],
    ["-_.~AZaz09", "-_.~AZaz09"],
    ["<\"'()>", "%3C%22%27%28%29%3E"],
  ])("percent-encodes %s", (text, expected) => {
    expect(percentEncode(text)).toBe(expected);
  });

  it("counts UTF-8 bytes and encodes Base64 across chunks", () => {
    expect(["a", "é", "€", "😀", "\ud800"].map(utf8Length)).toEqual([1, 2, 3, 4, 3]);
    const bytes = new Uint8Array(70_000).map((_, i) => i % 251);
    expect(base64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});
