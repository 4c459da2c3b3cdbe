// The service's record of one job, for the job-details dialog.
import { readAnswerJson } from "../api/http";
import { fetchJob, readJobStatus, type JobStatus } from "../api/jobs";

export const JOB_DETAILS_FAILED = "Failed to fetch job details";

export async function loadJobDetails(jobId: string): Promise<JobStatus> {
  const response = await fetchJob(jobId);
  if (!response.ok) throw new Error(JOB_DETAILS_FAILED);
  return readJobStatus(await readAnswerJson(response)) ?? {};
}
