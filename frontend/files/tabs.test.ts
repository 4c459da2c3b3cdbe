import { beforeEach, describe, expect, it } from "vitest";
import {
  cancelClose,
  closeTab,
  FILE_TABS_KEY,
  followWorkspaceMount,
  initialTabs,
  openDirectory,
  openFile,
  openWorkspacePath,
  parseStoredTabs,
  readStoredTabs,
  requestCloseTab,
  storeTabs,
} from "./tabs";

describe("stored tab list", () => {
  it.each([
    ['["/a","/a","b",3]', ["/a"]],
    ['{"0":"/a"}', []],
    ["not json", []],
    [null, []],
    ['["/b","/a","/b"]', ["/b", "/a"]],
  ])("reads %s", (stored, expected) => {
    expect(parseStoredTabs(stored)).toEqual(expected);
  });

  beforeEach(() => localStorage.clear());

  it("is written only while agent tools are on", () => {
    localStorage.setItem(FILE_TABS_KEY, '["/a","/a","b",3]');
    const tabs = readStoredTabs();
    storeTabs(tabs, false);
    expect(localStorage.getItem(FILE_TABS_KEY)).toBe('["/a","/a","b",3]');
    storeTabs(tabs, true);
    expect(localStorage.getItem(FILE_TABS_KEY)).toBe('["/a"]');
  });
});

describe("tab operations", () => {
  const start = () => openFile(openFile(initialTabs([], "/home/user"), "/x/a"), "/x/b");

  it("opens without repeats and makes the file current", () => {
    const tabs = openFile(start(), "/x/a");
    expect(tabs.openFiles).toEqual(["/x/a", "/x/b"]);
    expect(tabs.view).toBe("/x/a");
    expect(openDirectory(tabs, "/tmp")).toMatchObject({ directory: "/tmp", view: "explorer" });
  });

  it("shows the explorer after closing the current tab and keeps the view otherwise", () => {
    const tabs = start();
    expect(closeTab(tabs, "/x/b")).toMatchObject({ openFiles: ["/x/a"], view: "explorer" });
    expect(closeTab(tabs, "/x/a")).toMatchObject({ openFiles: ["/x/b"], view: "/x/b" });
  });

  it("holds a dirty close for the dialog, and Cancel keeps the tab", () => {
    const asked = requestCloseTab(start(), "/x/a", true);
    expect(asked.closeNow).toBe(false);
    expect(asked.tabs.pendingClose).toBe("/x/a");
    expect(cancelClose(asked.tabs)).toMatchObject({ pendingClose: null, openFiles: ["/x/a", "/x/b"] });
    const clean = requestCloseTab(start(), "/x/a", false);
    expect(clean).toMatchObject({ closeNow: true, tabs: { openFiles: ["/x/b"] } });
  });

  it("moves an explorer at the home folder into the mounted workspace", () => {
    expect(followWorkspaceMount(initialTabs([], "/home/user"), true).directory).toBe("/home/user/workspace");
    expect(followWorkspaceMount(initialTabs([], "/tmp"), true).directory).toBe("/tmp");
    expect(followWorkspaceMount(initialTabs([], "/home/user"), false).directory).toBe("/home/user");
  });
});

describe("openWorkspacePath", () => {
  const fs = {
    get: (p: string) => (p === "/d" ? { type: "dir" as const } : p === "/f" ? { type: "file" as const } : null),
  };
  const start = initialTabs([], "/home/user");

  it.each([
    ["/d", true, { view: "explorer", directory: "/d", openFiles: [] }],
    ["/f", true, { view: "/f", openFiles: ["/f"] }],
    ["/missing", true, { view: "chat", openFiles: [] }],
    ["/f", false, { view: "chat", openFiles: [] }],
  ])("%s with tools %s", (path, tools, expected) => {
    expect(openWorkspacePath(start, fs, path, tools)).toMatchObject(expected);
  });
});
