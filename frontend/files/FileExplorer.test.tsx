import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryProvider } from "../vfs/testing/memoryProvider";
import { vfs } from "../vfs/VirtualFileSystem";
import { EXPLORER_LAYOUT_KEY, EXPLORER_XP_KEY, FileExplorer } from "./FileExplorer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vfs.mounts.reset();
});

async function render(directory: string, onDirectory = vi.fn(), onOpenFile = vi.fn()) {
  await act(async () =>
    root.render(
      <FileExplorer directory={directory} onDirectory={onDirectory} onOpenFile={onOpenFile} onMenu={() => {}} />,
    ),
  );
  return { onDirectory, onOpenFile };
}

const button = (label: string) =>
  [...container.querySelectorAll("button")].find(
    (b) => b.textContent === label || b.getAttribute("aria-label") === label,
  );

describe("FileExplorer", () => {
  it.each([
    ["Collection", "TRUE", "list", false],
    ["collection", "true", "collection", true],
  ])("starts from stored %s / %s", async (layout, xp, expected, retro) => {
    localStorage.setItem(EXPLORER_LAYOUT_KEY, layout);
    localStorage.setItem(EXPLORER_XP_KEY, xp);
    await render("/home/user");
    expect(button(expected === "list" ? "☷ List / tree" : "▦ Collection")!.getAttribute("aria-pressed")).toBe("true");
    expect(button("Windows XP theme")!.getAttribute("aria-pressed")).toBe(String(retro));
    await act(async () => button("Windows XP theme")!.click());
    expect(localStorage.getItem(EXPLORER_XP_KEY)).toBe(String(!retro));
  });

  it("names the file manager of a disk workspace and offers import and upload there", async () => {
    const provider = Object.assign(new MemoryProvider({ nativeDisk: true, files: { "a.txt": "x" } }), {
      details: { path: "/root/ostrilon-workspace", fileManager: "Finder" },
      reveal: vi.fn(async () => {}),
    });
    await vfs.mounts.mount("/home/user/workspace", provider);
    await render("/home/user/workspace");
    expect(container.textContent).toContain("/root/ostrilon-workspace");
    await act(async () => button("Reveal in Finder")!.click());
    expect(provider.reveal).toHaveBeenCalled();
    expect(container.querySelector('input[aria-label="Import files"]')).not.toBeNull();
    expect(container.textContent).toContain("Upload image");
    expect(container.textContent).toContain("1 items");
  });

  it("moves away from a folder that the shell removed", async () => {
    vfs.mkdir("/tmp/gone");
    vfs.cd("/tmp");
    const { onDirectory } = await render("/tmp/gone");
    expect(onDirectory).not.toHaveBeenCalled();
    await act(async () => void vfs.rmrf("/tmp/gone"));
    expect(onDirectory).toHaveBeenCalledWith("/tmp");
    await act(async () => void vfs.cd("/home/user"));
  });

  it("stops expanding at depth 30", async () => {
    let path = "/tmp/deep";
    for (let i = 0; i < 32; i++) {
      vfs.mkdir(path);
      path += "/d";
    }
    await render("/tmp/deep");
    for (let i = 0; i < 31; i++) {
      const toggles = container.querySelectorAll('button[aria-label="Expand"]');
      if (toggles.length === 0) break;
      await act(async () => (toggles[0] as HTMLButtonElement).click());
    }
    expect(container.textContent).toContain("Open this folder to browse further.");
    expect(container.querySelectorAll("ul").length).toBe(31);
    await act(async () => void vfs.rmrf("/tmp/deep"));
  });

  it.each([
    ["list", ".explorer-tree > li"],
    ["collection", ".explorer-tile"],
  ])("renders a long folder in the %s layout a window at a time", async (layout, selector) => {
    localStorage.setItem(EXPLORER_LAYOUT_KEY, layout);
    vfs.mkdir("/tmp/many");
    const batch = vfs.beginBatch();
    batch.run(() => {
      for (let i = 0; i < 1000; i++) vfs.write("/tmp/many/f" + String(i).padStart(4, "0") + ".txt", "x");
    });
    batch.end();
    const { onOpenFile } = await render("/tmp/many");
    expect(container.textContent).toContain("1000 items");
    const rows = container.querySelectorAll(selector);
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(200);
    // The rows left out still take their room, so the scroll bar spans the whole folder.
    const list = container.querySelector<HTMLElement>('[aria-label="Folder contents"]')!;
    expect(parseFloat(list.style.paddingBottom)).toBeGreaterThan(0);
    expect(list.style.paddingTop).toBe("0px");
    await act(async () =>
      (rows[0].querySelector("button.explorer-name") ?? (rows[0] as HTMLButtonElement)).dispatchEvent(
        new MouseEvent("click", { bubbles: true }),
      ),
    );
    expect(onOpenFile).toHaveBeenCalledWith("/tmp/many/f0000.txt");
    await act(async () => void vfs.rmrf("/tmp/many"));
  });
});
