// The reply on its way: the assistant's "thinking" line, the progress bar and
// the model caption. When the job ends the bar stays a moment longer, so it
// fills to 100 % before it goes instead of vanishing where it stood.
import { useEffect, useState } from "react";
import type { PendingJob } from "../api/jobs";
import { PROGRESS_FINISH_MS } from "../model/progress";
import { tierCaption } from "../model/tiers";
import { JobProgressBar } from "./JobProgressBar";
import { avatarColorRef } from "./MessageBubble";
import { PRODUCT_NAME } from "../../foundation/product";

export const ASSISTANT_NAME = PRODUCT_NAME;

export interface PendingReplyProps {
  pending: PendingJob | undefined;
  accent: string;
}

export function PendingReply({ pending, accent }: PendingReplyProps) {
  // The job that just ended, kept for the bar's last 400 ms. Taken during the render in which
  // the pending job goes, so the bar is never unmounted in between and keeps its tracker.
  const [finishing, setFinishing] = useState<PendingJob | null>(null);
  const [previous, setPrevious] = useState<PendingJob | undefined>(pending);
  if (pending !== previous) {
    setPrevious(pending);
    setFinishing(pending ? null : (previous ?? null));
  }
  useEffect(() => {
    if (!finishing) return;
    const timer = setTimeout(() => setFinishing(null), PROGRESS_FINISH_MS + 50);
    return () => clearTimeout(timer);
  }, [finishing]);

  const shown = pending ?? finishing;
  if (!shown) return null;
  const caption = pending?.modelTier ? tierCaption(pending.modelTier, undefined, pending.runnerTypeLabel) : null;
  // One tree for both phases, so the bar keeps its tracker and fills from where it stood.
  return (
    // While the job runs it is the newest left bubble of the list, scrolling with it.
    <div className={pending ? "pending-reply message-wrapper left" : "pending-finish"} aria-live="polite">
      {pending && (
        <span className="message-avatar" ref={avatarColorRef(accent)}>
          O
        </span>
      )}
      <div className={pending ? "pending-body message-bubble" : "pending-body"}>
        {pending && (
          <div className="pending-line">
            <span className="pending-name">{ASSISTANT_NAME}</span>{" "}
            <span className="pending-word">{pending.statusDetail === "processing" ? "processing" : "thinking"}</span>
            <span className="pending-dots" aria-hidden="true">
              <span />
              <span />
              <span />
            </span>
          </div>
        )}
        <JobProgressBar
          estimatedMs={shown.estimatedMs}
          claimedAt={shown.claimedAt}
          status={pending ? pending.statusDetail : "completed"}
          serverProgress={shown.progress}
        />
        {caption && <div className="pending-caption">Using {caption}</div>}
      </div>
    </div>
  );
}
