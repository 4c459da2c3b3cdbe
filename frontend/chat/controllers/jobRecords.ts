// A room's pending job as the job's status reports it, for the user's jobs and the follow-ups alike.
import type { JobStatus, PendingJob } from "../api/jobs";
import { runnerLabel } from "../model/tiers";

/** A room's pending job with the facts of the job's latest status. */
export function pendingFromJob(pending: PendingJob, job: JobStatus): PendingJob {
  const next: PendingJob = { ...pending, statusDetail: job.status_detail || job.status || pending.statusDetail };
  const assign = <K extends keyof PendingJob>(key: K, value: PendingJob[K] | undefined) => {
    if (value === undefined) delete next[key];
    else next[key] = value;
  };
  assign("estimatedMs", job.estimated_ms);
  assign("progress", job.progress);
  assign("modelTier", job.model_tier);
  assign("runnerTypeLabel", runnerLabel(job.runner_type) || job.runner_type_label || undefined);
  assign("claimedAt", job.claimed_at);
  return next;
}
