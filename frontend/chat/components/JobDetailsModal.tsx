// The service's record of a job, opened from a message's name, time or avatar.
import { useEffect, useState } from "react";
import { messageOf } from "../../foundation/errors";
import { Dialog } from "../../foundation/ui/Dialog";
import type { JobStatus } from "../api/jobs";
import { loadJobDetails } from "../controllers/jobDetails";
import { fullTimeLabel, parseTime } from "../model/timeLabels";

export interface JobDetailsModalProps {
  jobId: string;
  onClose: () => void;
  /** How the record is fetched; the service's job endpoint unless a test hands in another. */
  loadJob?: (jobId: string) => Promise<JobStatus>;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** Seconds from claim to completion with two decimals, or null when either time is unknown. */
export function processingSeconds(job: JobStatus): string | null {
  const claimed = parseTime(job.claimed_at);
  const completed = parseTime(job.completed_at);
  if (claimed === null || completed === null) return null;
  return ((completed - claimed) / 1000).toFixed(2);
}

function errorText(error: unknown): string | undefined {
  if (error === undefined || error === null || error === "") return undefined;
  return typeof error === "string" ? error : JSON.stringify(error);
}

export function JobDetailsModal({ jobId, onClose, loadJob = loadJobDetails }: JobDetailsModalProps) {
  const [job, setJob] = useState<JobStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    setJob(null);
    loadJob(jobId)
      .then(
        (answer) => current && setJob(answer),
        (err: unknown) => current && setError("Error: " + messageOf(err)),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [jobId, loadJob]);

  const details = job?.job_details ?? {};
  const seconds = job ? processingSeconds(job) : null;
  const result = job?.result as { text_data?: unknown } | undefined;
  const response = text(result && typeof result === "object" ? result.text_data : undefined);
  const failure = job ? errorText(job.error) : undefined;

  return (
    <Dialog title="Job Details" onClose={onClose} className="job-details-modal" overlayClassName="job-details-overlay">
      {loading && <p className="job-details-loading">Loading...</p>}
      {error && <p className="job-details-error">{error}</p>}
      {job && (
        <div className="job-details">
          <dl className="job-details-card">
            <dt>Status:</dt>
            <dd>{job.status ?? ""}</dd>
            <dt>Model:</dt>
            <dd>{text(job.model_tier) ?? text(details.model) ?? "Unknown"}</dd>
            <dt>Created:</dt>
            <dd>{fullTimeLabel(job.created_at) || "N/A"}</dd>
            <dt>Completed:</dt>
            <dd>{fullTimeLabel(job.completed_at) || "N/A"}</dd>
            {seconds !== null && (
              <>
                <dt>Processing Time:</dt>
                <dd>{seconds + "s"}</dd>
              </>
            )}
          </dl>
          <h3 className="job-details-heading">Prompt:</h3>
          <pre className="job-details-text" tabIndex={0}>
            {text(details.prompt) ?? "No prompt found"}
          </pre>
          {response !== undefined && (
            <>
              <h3 className="job-details-heading">Response:</h3>
              <pre className="job-details-text" tabIndex={0}>
                {response}
              </pre>
            </>
          )}
          {failure !== undefined && (
            <>
              <h3 className="job-details-heading">Error:</h3>
              <pre className="job-details-text job-details-failure" tabIndex={0}>
                {failure}
              </pre>
            </>
          )}
        </div>
      )}
    </Dialog>
  );
}
