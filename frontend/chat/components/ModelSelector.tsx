// The header's tier switch: one button per tier, the locked ones saying why
// and offering the way to unlock them.
import { tierAvailability, type ModelTier, type TierId, type TierUser } from "../model/tiers";
import "./chatHeader.css";

export const UNLOCK_HINT = " (Click to unlock)";

export interface ModelSelectorProps {
  selectedModel: TierId;
  onSelectModel: (tier: TierId) => void;
  user: TierUser | null | undefined;
  onUnavailableModelClick: (tier: ModelTier, reason: string | null) => void;
}

export function ModelSelector({ selectedModel, onSelectModel, user, onUnavailableModelClick }: ModelSelectorProps) {
  return (
    <div className="model-selector" role="group" aria-label="Model tier">
      {tierAvailability(user).map(({ model, available, reason }) => {
        const selected = model.id === selectedModel;
        const state = selected ? "selected" : available ? "available" : "locked";
        return (
          <button
            key={model.id}
            type="button"
            className={`model-option model-option-${state}`}
            aria-pressed={selected}
            title={available ? `${model.label} model (${model.id})` : `${reason ?? ""}${UNLOCK_HINT}`}
            onClick={() => (available ? onSelectModel(model.id) : onUnavailableModelClick(model, reason))}
          >
            {available ? model.label : `🔒 ${model.label}`}
          </button>
        );
      })}
    </div>
  );
}
