import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { PendingJob } from "../api/jobs";
import { PendingReply } from "./PendingReply";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement("div");
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

const bar = () => container.querySelector("[role=progressbar]");

it("fills the bar to 100 when the job ends, then lets it go", () => {
  const job: PendingJob = { jobId: "j1", statusDetail: "processing", createdAt: 0, progress: 70 };
  act(() => root.render(<PendingReply pending={job} accent="#000" />));
  expect(bar()?.getAttribute("aria-valuenow")).toBe("70");
  act(() => root.render(<PendingReply pending={undefined} accent="#000" />));
  expect(bar()?.getAttribute("aria-valuenow")).toBe("100");
  expect(container.textContent).not.toContain("thinking");
  act(() => vi.advanceTimersByTime(500));
  expect(bar()).toBeNull();
  expect(container.innerHTML).toBe("");
});
