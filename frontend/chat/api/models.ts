// GET /api/models: the model ids behind each tier (the web view's own fetch, no headers).
import { plainFetch } from "./http";
import { isPlainRecord } from "./read";

export type ModelTiers = Record<"advanced" | "standard" | "economy", string[]>;

export function readModelTiers(body: unknown): ModelTiers | null {
  if (!isPlainRecord(body) || !isPlainRecord(body.tiers)) return null;
  const tiers = body.tiers;
  const models = (tier: unknown): string[] =>
    isPlainRecord(tier) && Array.isArray(tier.models)
      ? tier.models.filter((id): id is string => typeof id === "string" && id !== "")
      : [];
  return { advanced: models(tiers.advanced), standard: models(tiers.standard), economy: models(tiers.economy) };
}

export function fetchModels(signal?: AbortSignal): Promise<Response> {
  return plainFetch("/api/models", { signal });
}
