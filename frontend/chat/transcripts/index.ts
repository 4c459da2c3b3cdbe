// Conversation transcripts: the cache the chat page fills and the read-only
// store that shows it under /chat_logs.
export * from "./transcriptCache";
export * from "./transcriptProvider";
