import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { VirtualFileSystem } from "./VirtualFileSystem";
import { useVfs } from "./useVfs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("useVfs", () => {
  it("re-renders a view on every change of the file system it watches", async () => {
    const fs = new VirtualFileSystem({ storage: null });
    const seen: string[] = [];
    function Listing() {
      const { vfs, revision } = useVfs(fs);
      seen.push(`${revision}:${vfs.ls("/tmp").result?.join(",")}`);
      return null;
    }
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<Listing />));
    await act(async () => void fs.write("/tmp/a", ""));
    await act(async () => void fs.cd("/tmp"));
    expect(seen.at(-2)).toBe("1:a");
    expect(seen.at(-1)).toBe("2:a");
    await act(async () => root.unmount());
    expect(fs.listeners.size).toBe(0);
  });
});
