import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../foundation/testing/fakeBridge";
import { MemoryProvider } from "../vfs/testing/memoryProvider";
import { vfs } from "../vfs/VirtualFileSystem";
import { documents } from "./documents";
import { EXPORT_TOO_LARGE, FilePreview, FORMAT_RACE, LARGE_FILE_NOTICE } from "./FilePreview";
import { languageForPath } from "./highlight";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
let bridge: FakeBridge;

beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  bridge = installFakeBridge({ commands: { export_file: () => true } });
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  bridge.uninstall();
  vfs.mounts.reset();
  for (const buffer of documents.dirty()) documents.close(buffer.path);
});

let counter = 0;
async function show(text: string, ext = "js") {
  const path = `/tmp/file${++counter}.${ext}`;
  vfs.write(path, text);
  await act(async () => root.render(<FilePreview path={path} onDirectory={() => {}} onMenu={() => {}} />));
  await vi.waitFor(() => expect(container.textContent).not.toContain("Loading file…"));
  return path;
}

const button = (label: string) =>
  [...container.querySelectorAll("button")].find(
    (b) => b.textContent === label || b.getAttribute("aria-label") === label,
  )!;
const click = (label: string) => act(async () => button(label).click());

/**
 * Waits until `check` passes. The formatter answers some time later; the time goes by inside
 * act, so its answer is drawn as the page would draw it, and no update lands outside act.
 */
async function eventually(check: () => void, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    try {
      check();
      return;
    } catch (error) {
      if (Date.now() > end) throw error;
    }
  }
}

describe("languageForPath", () => {
  it.each([
    ["/a/Makefile", "plain"],
    ["/a/py", "python"],
    ["/a/b.TSX", "tsx"],
    ["/a/x.htm", "markup"],
    ["/a/y.yml", "yaml"],
    ["/a/constructor", "plain"],
  ])("%s is %s", (path, language) => expect(languageForPath(path)).toBe(language));
});

describe("FilePreview source view limits", () => {
  it("highlights 40,000 characters and shows 60,000 plain with the notice", async () => {
    await show("let a = 1;\n".repeat(4_000));
    expect(container.querySelector("pre.language-javascript .token.keyword")).not.toBeNull();
    expect(container.textContent).not.toContain(LARGE_FILE_NOTICE);
    await act(async () => root.unmount());
    root = createRoot(container);
    await show("let a = 1;\n".repeat(6_000));
    expect(container.querySelector("pre .token")).toBeNull();
    expect(container.textContent).toContain(LARGE_FILE_NOTICE);
  }, 30_000);

  it("shows the first 200,000 of 250,000 characters", async () => {
    await show("x".repeat(250_000), "txt");
    expect(container.textContent).toContain("Showing the first 200,000 characters.");
    expect(container.querySelector("pre")!.textContent!.length).toBe(200_000);
  });

  it.each([
    [2_000_000, false],
    [2_000_001, true],
  ])("a text of %i characters: Edit disabled is %s", async (length, disabled) => {
    await show("x".repeat(length), "txt");
    expect(button("Edit").disabled).toBe(disabled);
  });
});

describe("FilePreview editing, saving and tools", () => {
  it("saves the draft with Control-S and shows it as saved", async () => {
    const path = await show("const a = 1;\n");
    await click("Edit");
    const area = container.querySelector("textarea")!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      setter.call(area, "const a = 2;\n");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(container.textContent).toContain("Unsaved changes");
    const key = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true });
    await act(async () => void area.dispatchEvent(key));
    await act(async () => {});
    expect(key.defaultPrevented).toBe(true);
    expect(vfs.cat(path).result).toBe("const a = 2;\n");
    expect(container.textContent).toContain("Saved");
  });

  it("exports the draft, and refuses over 4 MB without asking the host", async () => {
    const path = await show("saved");
    await act(async () => documents.edit(path, "draft é"));
    await click("Export file");
    await act(async () => {});
    expect(bridge.invocations.at(-1)).toMatchObject({
      cmd: "export_file",
      args: { name: path.slice(5), bytes: [...new TextEncoder().encode("draft é")] },
    });
    const count = bridge.invocations.length;
    await act(async () => documents.edit(path, "x".repeat(4_194_305)));
    await click("Export file");
    await act(async () => {});
    expect(bridge.invocations.length).toBe(count);
    expect(container.querySelector("pre[role=status]")!.textContent).toBe(EXPORT_TOO_LARGE);
  });

  it("keeps the buffer when the formatter refuses a broken source", async () => {
    const path = await show("let = ;");
    await click("More file actions");
    await click("Format");
    await eventually(() => expect(container.querySelector("pre[role=status]")).not.toBeNull());
    expect(container.querySelector("pre[role=status]")!.textContent).toMatch(/error/i);
    expect(documents.get(path)!.text).toBe("let = ;");
  }, 20_000);

  it("refuses a format when the text changed meanwhile", async () => {
    const path = await show("let a=1");
    await click("More file actions");
    await act(async () => {
      button("Format").click();
      // The tools are loaded by now; the formatter is still at work.
      await new Promise((resolve) => setTimeout(resolve, 0));
      documents.edit(path, "let a=2");
    });
    await eventually(() => expect(container.querySelector("pre[role=status]")?.textContent).toBe(FORMAT_RACE));
    expect(documents.get(path)!.text).toBe("let a=2");
  }, 20_000);

  it("follows a change made by the shell while the buffer is clean", async () => {
    const path = await show("one");
    await act(async () => void vfs.write(path, "two"));
    await act(async () => {});
    expect(container.querySelector("pre")!.textContent).toBe("two");
  });

  it("closes the ⋯ menu on Escape and gives the focus back to its button", async () => {
    await show("a");
    await click("More file actions");
    expect(container.querySelector("[role=menu]")).not.toBeNull();
    const beyond = vi.fn();
    document.addEventListener("keydown", beyond);
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    await act(async () => void button("Show in folder").dispatchEvent(escape));
    document.removeEventListener("keydown", beyond);
    expect(container.querySelector("[role=menu]")).toBeNull();
    expect(document.activeElement).toBe(button("More file actions"));
    expect(beyond).not.toHaveBeenCalled();
  });
});

describe("FilePreview on mounts", () => {
  it("cannot edit, save or format a read-only transcript, but exports it", async () => {
    await vfs.mounts.mount("/chat_logs", new MemoryProvider({ readOnly: true, files: { "room.md": "hi" } }));
    await act(async () =>
      root.render(<FilePreview path="/chat_logs/room.md" onDirectory={() => {}} onMenu={() => {}} />),
    );
    await act(async () => {});
    expect(button("Edit").disabled).toBe(true);
    expect(button("Save").disabled).toBe(true);
    expect(button("Export file").disabled).toBe(false);
    expect(container.textContent).toContain("Read-only");
  });

  it("shows a mounted picture by an object address and releases it when the view goes", async () => {
    const created: string[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = vi.fn(() => {
      created.push("blob:" + created.length);
      return created.at(-1)!;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
    await vfs.mounts.mount(
      "/home/user/workspace",
      new MemoryProvider({ nativeDisk: true, files: { "p.png": new Uint8Array([137, 80]) } }),
    );
    await act(async () =>
      root.render(<FilePreview path="/home/user/workspace/p.png" onDirectory={() => {}} onMenu={() => {}} />),
    );
    await act(async () => {});
    expect(container.querySelector("img")!.getAttribute("src")).toBe(created.at(-1));
    expect(button("Save")).toBeUndefined();
    await act(async () => root.unmount());
    expect(revoked).toEqual(created);
    root = createRoot(container);
  });
});
