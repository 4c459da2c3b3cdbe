// The model servers a chat can talk to. "ostrilon" is the cloud service with its job queue;
// the others are reached straight from the page. The settings panel lists them in this order.
import { PRODUCTION_ORIGIN } from "../../foundation/hosts";
import type { BackendType } from "../../foundation/settings";

export interface BackendTypeInfo {
  id: BackendType;
  label: string;
  description: string;
  defaultUrl: string;
  requiresApiKey: boolean;
  /** Can be chosen, but sending through it only answers its not-implemented error. */
  stub: boolean;
}

export const BACKEND_TYPES: readonly BackendTypeInfo[] = Object.freeze(
  [
    {
      id: "ostrilon",
      label: "Ostrilon AI (Cloud)",
      description: "Default cloud API with job queue",
      defaultUrl: PRODUCTION_ORIGIN,
      requiresApiKey: false,
      stub: false,
    },
    {
      id: "ollama",
      label: "Ollama (Local)",
      description: "Local Ollama instance",
      defaultUrl: "http://localhost:11434",
      requiresApiKey: false,
      stub: false,
    },
    {
      id: "openai",
      label: "OpenAI-Compatible",
      description: "Any OpenAI-compatible API (OpenAI, Together, Groq, etc.)",
      // Without "/v1": the request paths carry it.
      defaultUrl: "https://api.openai.com",
      requiresApiKey: true,
      stub: false,
    },
    {
      id: "gemini",
      label: "Google Gemini",
      description: "Google Gemini API (requires API key)",
      defaultUrl: "https://generativelanguage.googleapis.com",
      requiresApiKey: true,
      stub: true,
    },
    {
      id: "llamacpp",
      label: "llama.cpp Server",
      description: "Local llama.cpp HTTP server",
      defaultUrl: "http://localhost:8080",
      requiresApiKey: false,
      stub: true,
    },
  ].map((row) => Object.freeze(row as BackendTypeInfo)),
);
