// The fake chat service's types, for the page unit tests that call it as a fetch function.

export const APP_ORIGIN: string;
export const BOT_NICKNAME: string;

export interface FakeRequest {
  method?: string;
  path?: string;
  query?: URLSearchParams | Record<string, string>;
  headers?: Record<string, string>;
  raw?: string | Uint8Array;
}

export interface FakeAnswer {
  status: number;
  headers: Record<string, string>;
  body: string | Uint8Array;
  drop?: boolean;
  truncate?: boolean;
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
  raw: string;
  status?: number;
}

export interface FakeChatService {
  origin: string;
  requests: RecordedRequest[];
  // The service's own records, for tests that look behind its answers.
  state: Record<string, unknown>;
  handle(request: FakeRequest): Promise<FakeAnswer>;
  fetch(input: string | Request, init?: RequestInit): Promise<Response>;
  addUser(user?: Record<string, unknown>): { user: Record<string, unknown>; token: string };
  createRoom(room?: Record<string, unknown>): { id: string } & Record<string, unknown>;
  addMessage(roomId: string, message: Record<string, unknown>): Record<string, unknown>;
  inject(pattern: string, failure: Record<string, unknown>): void;
  clearInjections(): void;
  requestsTo(pattern: string): RecordedRequest[];
}

export function createChatService(options?: Record<string, unknown>): FakeChatService;
