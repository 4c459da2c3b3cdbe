// POST /api/jobs (a generation job) and GET /api/jobs/{job} (its status).
import { serviceFetch, servicePath } from "./http";
import { isPlainRecord, optionalNumber, optionalString, optionalText, withoutAbsent } from "./read";

export type TierId = "advanced" | "standard" | "economy";

/** The body of a job submission; keys whose value is unknown are left out. */
export interface JobRequest {
  prompt: string;
  job_type: "txt2txt";
  visibility: "private";
  chat_room_id: string;
  nickname: string;
  client_id: string;
  model: TierId | string;
  model_hint?: string;
  runner_type_hint?: string;
  runner_id_hint?: string;
  is_retry?: true;
  parent_job_id?: string;
}

export interface JobRequestFields {
  prompt: string;
  roomId: string;
  nickname: string;
  clientId: string;
  model: TierId | string;
  modelHint?: string | null;
  runnerTypeHint?: string | null;
  runnerIdHint?: string | null;
  isRetry?: boolean;
  parentJobId?: string | null;
}

const known = (value: string | null | undefined): string | undefined =>
  typeof value === "string" && value !== "" ? value : undefined;

export function jobRequest(fields: JobRequestFields): JobRequest {
  return withoutAbsent<JobRequest>({
    prompt: fields.prompt,
    job_type: "txt2txt",
    visibility: "private",
    chat_room_id: fields.roomId,
    nickname: fields.nickname,
    client_id: fields.clientId,
    model: fields.model,
    model_hint: known(fields.modelHint),
    runner_type_hint: known(fields.runnerTypeHint),
    runner_id_hint: known(fields.runnerIdHint),
    is_retry: fields.isRetry === true ? true : undefined,
    parent_job_id: fields.isRetry === true ? known(fields.parentJobId) : undefined,
  });
}

export function submitJob(request: JobRequest, signal?: AbortSignal): Promise<Response> {
  return serviceFetch("/api/jobs", { method: "POST", json: request, signal });
}

export interface JobSubmission {
  id: string;
  createdAt?: string;
}

/** The submitted job's id (`id`, else `job_id`) and time; null when the answer names none. */
export function readSubmission(body: unknown): JobSubmission | null {
  if (!isPlainRecord(body)) return null;
  const id = optionalText(body.id) || optionalText(body.job_id);
  if (!id) return null;
  return withoutAbsent<JobSubmission>({ id, createdAt: optionalString(body.created_at) });
}

export const FINAL_JOB_STATUSES: readonly string[] = ["completed", "failed", "abandoned"];

export function isFinalJobStatus(status: unknown): boolean {
  return typeof status === "string" && FINAL_JOB_STATUSES.includes(status);
}

/** A job as the service reports it. */
export interface JobStatus {
  id?: string;
  status?: string;
  status_detail?: string;
  estimated_ms?: number;
  progress?: number;
  model_tier?: string;
  runner_type?: string;
  runner_type_label?: string;
  runner_id?: string;
  claimed_at?: string;
  created_at?: string;
  completed_at?: string;
  result?: unknown;
  response?: unknown;
  prompt?: string;
  model?: string;
  error?: unknown;
  job_details?: Record<string, unknown>;
}

/** The status record, its fields of the right kind; null when the answer is no object. */
export function readJobStatus(body: unknown): JobStatus | null {
  if (!isPlainRecord(body)) return null;
  const progress = optionalNumber(body.progress);
  return withoutAbsent<JobStatus>({
    id: optionalText(body.id),
    status: optionalString(body.status),
    status_detail: optionalString(body.status_detail),
    estimated_ms: optionalNumber(body.estimated_ms),
    progress: progress === undefined ? undefined : Math.min(100, Math.max(0, progress)),
    model_tier: optionalString(body.model_tier),
    runner_type: optionalString(body.runner_type),
    runner_type_label: optionalString(body.runner_type_label),
    runner_id: optionalText(body.runner_id),
    claimed_at: optionalString(body.claimed_at),
    created_at: optionalString(body.created_at),
    completed_at: optionalString(body.completed_at),
    result: body.result,
    response: body.response,
    prompt: optionalString(body.prompt),
    model: optionalString(body.model),
    error: body.error,
    job_details: isPlainRecord(body.job_details) ? body.job_details : undefined,
  });
}

const RESULT_FIELDS = ["text_data", "content", "text", "output", "response"] as const;

/** The job's reply text; the empty text when it holds none. */
export function jobResultText(job: unknown): string {
  if (!isPlainRecord(job)) return "";
  const { result } = job;
  if (typeof result === "string") return result;
  if (isPlainRecord(result)) {
    for (const field of RESULT_FIELDS) {
      const text = result[field];
      if (typeof text === "string" && text !== "") return text;
    }
  }
  return typeof job.response === "string" ? job.response : "";
}

export interface FetchJobOptions {
  /** Polls add the current time, so no cache between the page and the service answers. */
  pollTime?: number;
  signal?: AbortSignal;
}

export function fetchJob(jobId: string, options: FetchJobOptions = {}): Promise<Response> {
  return serviceFetch(servicePath("api", "jobs", jobId), {
    query: { _t: options.pollTime },
    signal: options.signal,
  });
}

/** The chat page's state of a room's running request (in memory, one per room). */
export interface PendingJob {
  jobId: string;
  statusDetail: string;
  createdAt: number | string;
  isSoftTimeout?: boolean;
  estimatedMs?: number;
  progress?: number;
  modelTier?: string;
  runnerTypeLabel?: string;
  claimedAt?: string;
}
