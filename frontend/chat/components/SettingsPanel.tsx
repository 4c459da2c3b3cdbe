import { useState, type FormEvent } from "react";
import { BACKEND_TYPES } from "../../agent/byom/backendTypes";
import { probeModelServer } from "../../agent/byom/client";
import { agentMaxDepthOf } from "../../agent/settings";
import { useAppSettings } from "../../foundation/AppSettingsContext";
import { signOutLocally } from "../../foundation/identity";
import { readItem, readJson, writeItem } from "../../foundation/storage";
import { TOKEN_KEY, USER_KEY } from "../../foundation/storageKeys";
import type { Settings } from "../../foundation/settings";
import { Button } from "../../foundation/ui/Button";
import { Dialog } from "../../foundation/ui/Dialog";
import { FormField } from "../../foundation/ui/FormField";
import { Notice } from "../../foundation/ui/Notice";
import { setMarketingPreference } from "../api/auth";
import { isPlainRecord } from "../api/read";
import {
  DEFAULT_MODEL_URL,
  ENVIRONMENTS,
  INSECURE_SERVICE_WARNING,
  afterProbe,
  apiKeyPlaceholder,
  backendRow,
  backendTypeOf,
  changesService,
  chooseBackend,
  endpointPlaceholder,
  modelPlaceholder,
  showsInsecureWarning,
  testResultLine,
  visibleFields,
  type TestResult,
} from "../accounts/settingsForm";
import "./accounts.css";

function storedUser(): Record<string, unknown> | null {
  const user = readJson(USER_KEY);
  return isPlainRecord(user) ? user : null;
}

export interface SettingsPanelProps {
  onClose: () => void;
  /** Tests hand in their own probe. */
  probe?: typeof probeModelServer;
}

/**
 * The application settings. The form edits a copy; "Save & Reload" stores the
 * whole copy and reloads, so every part of the page starts over with it.
 */
export function SettingsPanel({ onClose, probe = probeModelServer }: SettingsPanelProps) {
  const { settings, updateSettings, debugMode, agentToolsAvailable } = useAppSettings();
  const [copy, setCopy] = useState<Settings>(() => ({ ...settings }));
  const [depth, setDepth] = useState(() => String(agentMaxDepthOf(settings.agentMaxDepth)));
  const [result, setResult] = useState<TestResult>(null);
  const [testing, setTesting] = useState(false);
  const [marketing, setMarketing] = useState(() => storedUser()?.marketing_opt_in === true);
  const user = storedUser();
  const shown = visibleFields(copy);
  const type = backendTypeOf(copy);
  const row = backendRow(type);
  const line = testResultLine(result);

  const edit = (changes: Partial<Settings>) => setCopy((current) => ({ ...current, ...changes }));

  async function testConnection() {
    const url = copy.customApiUrl || DEFAULT_MODEL_URL;
    setTesting(true);
    setResult(null);
    try {
      const found = await probe(url);
      setResult(found);
      setCopy((current) => afterProbe(current, found));
    } catch (error) {
      setResult({ type: null, error: error instanceof Error ? error.message : String(error) });
    } finally {
      setTesting(false);
    }
  }

  async function changeMarketing(value: boolean) {
    setMarketing(value);
    if (!storedUser()) return;
    try {
      const response = await setMarketingPreference(value);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const latest = storedUser();
      if (latest) writeItem(USER_KEY, JSON.stringify({ ...latest, marketing_opt_in: value }));
    } catch (error) {
      console.error("Failed to update marketing preferences", error instanceof Error ? error.message : error);
    }
  }

  function save(event: FormEvent) {
    event.preventDefault();
    const next: Settings = { ...copy };
    if (depth !== String(agentMaxDepthOf(settings.agentMaxDepth))) next.agentMaxDepth = depth as unknown as number;
    // The stored account and its token belong to the service that issued
    // them; a save that points the page elsewhere signs out here first.
    if (changesService(settings, next) && (readItem(TOKEN_KEY) !== null || readItem(USER_KEY) !== null)) {
      signOutLocally();
    }
    updateSettings(next);
    onClose();
  }

  return (
    <Dialog
      title="Application Settings"
      onClose={onClose}
      className="settings-panel"
      overlayClassName="settings-overlay"
    >
      <form className="accounts-form" onSubmit={save}>
        <fieldset>
          <label>
            AI Backend Provider
            <select
              className="ui-field-control"
              name="backendType"
              value={type}
              onChange={(e) => {
                setCopy((current) => chooseBackend(current, e.target.value));
                setResult(null);
              }}
            >
              {BACKEND_TYPES.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.label}
                  {option.stub ? " (Preview)" : ""}
                </option>
              ))}
            </select>
            {row && <span className="settings-hint">{row.description}</span>}
          </label>
          {shown.environment && (
            <label>
              Ostrilon API Environment
              <select
                className="ui-field-control"
                name="apiEnvironment"
                value={copy.apiEnvironment}
                onChange={(e) => edit({ apiEnvironment: e.target.value })}
              >
                {ENVIRONMENTS.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </label>
          )}
          {shown.endpoint && (
            <label>
              API Endpoint URL
              <span className="settings-endpoint">
                <input
                  className="ui-field-control"
                  type="text"
                  name="customApiUrl"
                  placeholder={endpointPlaceholder(copy)}
                  value={copy.customApiUrl}
                  onChange={(e) => edit({ customApiUrl: e.target.value })}
                />
                {shown.testButton && (
                  <Button onClick={testConnection} disabled={testing}>
                    {testing ? "Testing..." : "Test Connection"}
                  </Button>
                )}
              </span>
              {line && (
                <span className={line.ok ? "settings-test-ok" : "settings-test-failed"} role="status">
                  {line.text}
                </span>
              )}
            </label>
          )}
          {showsInsecureWarning(copy) && <Notice kind="warning">{INSECURE_SERVICE_WARNING}</Notice>}
          {shown.model && (
            <FormField
              label="Model Name"
              type="text"
              name="byomModel"
              placeholder={modelPlaceholder(copy)}
              value={copy.byomModel}
              onChange={(e) => edit({ byomModel: e.target.value })}
            />
          )}
          {shown.apiKey && (
            <FormField
              label="API Key"
              type="password"
              name="apiKey"
              autoComplete="off"
              placeholder={apiKeyPlaceholder(copy)}
              value={copy.apiKey}
              onChange={(e) => edit({ apiKey: e.target.value })}
            />
          )}
          {agentToolsAvailable && (
            <div className="settings-field">
              <strong>Agent tools</strong>
              <label className="accounts-inline">
                <input
                  type="checkbox"
                  name="agentToolsEnabled"
                  checked={copy.agentToolsEnabled !== false}
                  onChange={(e) => edit({ agentToolsEnabled: e.target.checked })}
                />
                <span className="settings-hint">
                  Let the assistant run tools and work with files in your workspace.
                </span>
              </label>
            </div>
          )}
          {(debugMode || agentToolsAvailable) && (
            <FormField
              label="Agent Loop Max Iterations"
              hint="Maximum consecutive agent tool executions before prompting user."
              type="number"
              name="agentMaxDepth"
              min={1}
              max={20}
              step={1}
              value={depth}
              onChange={(e) => setDepth(e.target.value)}
            />
          )}
          {user && (
            <div className="settings-field">
              <strong>Notifications &amp; Emails</strong>
              <label className="accounts-inline">
                <input
                  type="checkbox"
                  name="marketing"
                  checked={marketing}
                  onChange={(e) => void changeMarketing(e.target.checked)}
                />
                Receive marketing and promotional emails
              </label>
            </div>
          )}
          <div className="settings-actions">
            <Button onClick={onClose}>Cancel</Button>
            <Button type="submit" variant="primary">
              Save &amp; Reload
            </Button>
          </div>
        </fieldset>
      </form>
    </Dialog>
  );
}
