// The service's three model tiers, who may use which, the names shown for
// models and runners, and the service's model list with its short cache.

import { isPlainRecord } from "../../foundation/storage";

export type TierId = "advanced" | "standard" | "economy";

export interface ModelTier {
  readonly id: TierId;
  readonly tier: TierId;
  readonly label: string;
  /** Replaced at run time by the first model the service lists for the tier. */
  description: string;
  readonly costMultiplier: number;
}

const INITIAL_DESCRIPTIONS: Record<TierId, string> = {
  advanced: "GLM-5",
  standard: "Standard Model",
  economy: "GPT-OSS 20B",
};

/** In the order every tier list on screen uses. */
export const MODEL_TIERS: readonly ModelTier[] = [
  {
    id: "advanced",
    tier: "advanced",
    label: "Advanced",
    description: INITIAL_DESCRIPTIONS.advanced,
    costMultiplier: 3,
  },
  {
    id: "standard",
    tier: "standard",
    label: "Standard",
    description: INITIAL_DESCRIPTIONS.standard,
    costMultiplier: 1,
  },
  { id: "economy", tier: "economy", label: "Economy", description: INITIAL_DESCRIPTIONS.economy, costMultiplier: 1 },
];

export const SIGN_IN_FOR_ADVANCED = "Sign in to use Advanced.";
export const VERIFY_FOR_ADVANCED = "Verify your email to unlock Advanced.";

const TIER_OF_MODEL: Record<string, TierId> = {
  "glm-5:cloud": "advanced",
  "minimax-m2.5:cloud": "standard",
  "minimax-m2.7:cloud": "standard",
  "gpt-oss:20b-cloud": "economy",
};

const MODEL_LABELS: Record<string, string> = {
  "glm-5:cloud": "GLM-5",
  "glm-5": "GLM-5",
  "glm-5.1:cloud": "GLM-5.1",
  "glm-5.1": "GLM-5.1",
  "minimax-m2.5:cloud": "MiniMax M2.5",
  "minimax-m2.5": "MiniMax M2.5",
  "minimax-m2.7:cloud": "MiniMax M2.7",
  "minimax-m2.7": "MiniMax M2.7",
  "gpt-oss:120b-cloud": "GPT-OSS 120B",
  "openai-gpt-oss-120b": "GPT-OSS 120B",
  "gpt-oss:20b-cloud": "GPT-OSS 20B",
  "gpt-oss:20b": "GPT-OSS 20B",
};

/** Puts the descriptions back as they were at start (tests). */
export function resetTierDescriptions(): void {
  for (const tier of MODEL_TIERS) tier.description = INITIAL_DESCRIPTIONS[tier.id];
}

export function tierById(id: unknown): ModelTier | undefined {
  return MODEL_TIERS.find((tier) => tier.id === id);
}

/** A value read first as a tier id, then as a model id. */
export function findTier(value: unknown): ModelTier | undefined {
  if (typeof value !== "string") return undefined;
  return tierById(value) ?? (Object.hasOwn(TIER_OF_MODEL, value) ? tierById(TIER_OF_MODEL[value]) : undefined);
}

export function modelLabel(modelId: string): string {
  return Object.hasOwn(MODEL_LABELS, modelId) ? MODEL_LABELS[modelId] : modelId;
}

export function runnerLabel(runner: unknown): string | undefined {
  if (typeof runner !== "string" || runner === "") return undefined;
  if (runner === "ollama") return "Ollama";
  if (runner === "openai" || runner === "digitalocean") return "DigitalOcean";
  return runner;
}

/** The parts of the signed-in user that decide the tiers. */
export interface TierUser {
  email_verified?: unknown;
}

export interface TierAvailability {
  model: ModelTier;
  available: boolean;
  reason: string | null;
}

export function tierAvailability(user: TierUser | null | undefined): TierAvailability[] {
  return MODEL_TIERS.map((model) => {
    if (model.id !== "advanced") return { model, available: true, reason: null };
    if (!user) return { model, available: false, reason: SIGN_IN_FOR_ADVANCED };
    if (user.email_verified !== true) return { model, available: false, reason: VERIFY_FOR_ADVANCED };
    return { model, available: true, reason: null };
  });
}

export function defaultTier(user: TierUser | null | undefined): ModelTier {
  return tierAvailability(user).find((entry) => entry.available)?.model ?? (tierById("economy") as ModelTier);
}

export function tierCaption(tierId: unknown, modelId?: unknown, runner?: string | null): string | null {
  const tier = tierById(tierId) ?? findTier(modelId);
  if (!tier) return null;
  let caption = `${tier.label} - ${tier.description}`;
  if (/minimax/i.test(tier.description)) caption += " (Built with MiniMax)";
  if (runner) caption += ` via ${runner}`;
  return caption;
}

export const MODELS_CACHE_MS = 30_000;
export const MODELS_FETCH_FAILED = "Failed to fetch models";

export interface ModelList {
  tiers?: Partial<Record<TierId, { models?: string[] }>>;
  [field: string]: unknown;
}

export interface ModelCatalogEnv {
  /** The service's model list, read whole (the service client's `models.list`). */
  list: () => Promise<{ ok: boolean; body: unknown }>;
  now: () => number;
  log: Pick<Console, "error">;
}

/**
 * The service's model list, asked for at most every 30 seconds. A list that
 * is not an object counts as no answer, so a broken reply never replaces a
 * good one.
 */
export class ModelCatalog {
  private cached: { list: ModelList; at: number } | null = null;

  constructor(private readonly env: ModelCatalogEnv) {}

  async fetchModels(force = false): Promise<ModelList | null> {
    const { now } = this.env;
    if (!force && this.cached && now() - this.cached.at < MODELS_CACHE_MS) return this.cached.list;
    try {
      const answer = await this.env.list();
      if (!answer.ok) return this.cached?.list ?? null;
      const list: unknown = answer.body;
      if (!isPlainRecord(list)) return this.cached?.list ?? null;
      this.cached = { list: list as ModelList, at: now() };
      const tiers = isPlainRecord(list.tiers) ? list.tiers : {};
      for (const tier of MODEL_TIERS) {
        const entry = tiers[tier.id];
        const models = isPlainRecord(entry) && Array.isArray(entry.models) ? entry.models : [];
        if (models.length > 0 && typeof models[0] === "string") tier.description = modelLabel(models[0]);
      }
      return list as ModelList;
    } catch (error) {
      this.env.log.error(MODELS_FETCH_FAILED, error);
      return this.cached?.list ?? null;
    }
  }

  forget(): void {
    this.cached = null;
  }
}
