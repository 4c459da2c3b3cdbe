// The agent's reading of the stored settings. The settings panel saves its number field as
// the field's text, so "7" and "" reach storage as well as 7; every reader of the command
// limit goes through here, so the loop, the system prompt and the chat page agree on one
// number and the loop's limit check always meets it.
import { loadSettings, type Settings } from "../foundation/settings";

export const DEFAULT_AGENT_MAX_DEPTH = 5;

/**
 * The command limit a stored or passed value stands for: a positive number, or a text
 * holding one, counts as that whole number; anything else (absent, 0, "", a word, a
 * negative number) counts as the default.
 */
export function agentMaxDepthOf(value: unknown): number {
  let number: number;
  if (typeof value === "number") number = value;
  else if (typeof value === "string" && value.trim() !== "") number = Number(value.trim());
  else return DEFAULT_AGENT_MAX_DEPTH;
  const whole = Math.floor(number);
  return Number.isFinite(whole) && whole >= 1 ? whole : DEFAULT_AGENT_MAX_DEPTH;
}

/** The command limit of the stored settings (read again on every call). */
export function agentMaxDepth(settings: Pick<Settings, "agentMaxDepth"> = loadSettings()): number {
  return agentMaxDepthOf(settings.agentMaxDepth);
}
