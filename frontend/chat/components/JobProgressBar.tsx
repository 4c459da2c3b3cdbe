// The running job's bar: the tracker decides what it shows and keeps its own
// tick, so only this small component re-renders ten times a second.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { ProgressTracker, type ProgressClock } from "../model/progress";
import "./chatHeader.css";

export interface JobProgressBarProps {
  estimatedMs?: number | null;
  claimedAt?: string | number | null;
  status?: string | null;
  serverProgress?: number | null;
  /** Tests pass their own clock; the page uses the real one. */
  clock?: ProgressClock;
}

export function JobProgressBar({ estimatedMs, claimedAt, status, serverProgress, clock }: JobProgressBarProps) {
  const [tracker] = useState(() => new ProgressTracker(clock));
  useEffect(() => () => tracker.dispose(), [tracker]);
  useEffect(() => {
    tracker.update({ estimatedMs, claimedAt, status, serverProgress });
  }, [tracker, estimatedMs, claimedAt, status, serverProgress]);
  const view = useSyncExternalStore(tracker.subscribe, () => tracker.view());
  const fill = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    fill.current?.style.setProperty("--progress", `${view.value}%`);
  });

  if (!view.visible) return null;
  if (view.indeterminate) {
    return <div className="job-progress job-progress-indeterminate" role="progressbar" aria-label="Job progress" />;
  }
  return (
    <div
      className={view.finishing ? "job-progress job-progress-finishing" : "job-progress"}
      role="progressbar"
      aria-label="Job progress"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={view.value}
    >
      <div className="job-progress-fill" ref={fill} />
    </div>
  );
}
