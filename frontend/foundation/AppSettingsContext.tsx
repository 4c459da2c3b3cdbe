import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { isDebugPage } from "./debug";
import { loadSettings, saveSettings, type Settings } from "./settings";

export const SETTINGS_NOT_SAVED = "Settings could not be saved.";

export interface AppSettingsContextValue {
  settings: Settings;
  updateSettings: (changes: Partial<Settings>) => void;
  debugMode: boolean;
  setDebugMode: (on: boolean) => void;
  agentToolsAvailable: boolean;
  agentToolsEnabled: boolean;
}

export const AppSettingsContext = createContext<AppSettingsContextValue | null>(null);

export interface AppSettingsProviderProps {
  children?: ReactNode;
  /** How a saved change takes effect: by default a fresh page load. */
  reload?: () => void;
  /** How the user hears that a change could not be stored. */
  notify?: (message: string) => void;
}

export function AppSettingsProvider({
  children,
  reload = () => window.location.reload(),
  notify = (message) => window.alert(message),
}: AppSettingsProviderProps) {
  const [settings, setSettings] = useState<Settings>(loadSettings);
  const [debugMode, setDebugMode] = useState<boolean>(isDebugPage);
  const current = useRef(settings);
  current.current = settings;

  const updateSettings = useCallback(
    (changes: Partial<Settings>) => {
      const next = { ...current.current, ...changes } as Settings;
      // Reloading after a failed save would silently drop the change; keep
      // the page and the user's context, and say so instead.
      if (!saveSettings(next)) {
        notify(SETTINGS_NOT_SAVED);
        return;
      }
      current.current = next;
      setSettings(next);
      reload();
    },
    [reload, notify],
  );

  const value = useMemo<AppSettingsContextValue>(
    () => ({
      settings,
      updateSettings,
      debugMode,
      setDebugMode,
      agentToolsAvailable: true,
      agentToolsEnabled: settings.agentToolsEnabled !== false,
    }),
    [settings, updateSettings, debugMode],
  );
  return <AppSettingsContext.Provider value={value}>{children}</AppSettingsContext.Provider>;
}

export const NO_SETTINGS_PROVIDER = "useAppSettings must be used inside AppSettingsProvider";

/** The settings context; a component outside the provider is a wiring fault, reported at once. */
export function useAppSettings(): AppSettingsContextValue {
  const value = useContext(AppSettingsContext);
  if (!value) throw new Error(NO_SETTINGS_PROVIDER);
  return value;
}
