// The message box under the chat. Its text lives here and nowhere above it, so typing redraws
// this box alone, never the messages.
import {
  forwardRef,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
} from "react";
import "./messageView.css";

export const DEFAULT_PLACEHOLDER = "Type a message...";
export const QUEUE_PLACEHOLDER = "Type a message (will queue)...";
const MAX_HEIGHT = 120;

export interface ChatInputProps {
  onSend: (text: string) => void;
  disabled?: boolean;
  placeholder?: string;
}

export interface ChatInputHandle {
  /** Puts the text in the field (a suggested prompt); nothing is sent or focused. */
  setInputValue: (text: string) => void;
  /** Moves the keyboard focus into the field. */
  focus: () => void;
}

/** Key code of a key press that an input method is still composing. */
const COMPOSING_KEY_CODE = 229;

export const ChatInput = forwardRef<ChatInputHandle, ChatInputProps>(function ChatInput(
  { onSend, disabled = false, placeholder = DEFAULT_PLACEHOLDER },
  ref,
) {
  const [text, setText] = useState("");
  const field = useRef<HTMLTextAreaElement>(null);

  const lastLength = useRef(0);
  const resize = useCallback(() => {
    const element = field.current;
    if (!element) return;
    const borders = element.offsetHeight - element.clientHeight;
    const grew = element.value.length >= lastLength.current;
    lastLength.current = element.value.length;
    // Typing on only ever makes the content taller: while it still fits, the field keeps its
    // height, and the page around it is not laid out again for every key.
    if (grew && element.style.height !== "" && element.scrollHeight <= element.clientHeight) return;
    element.style.height = "auto";
    element.style.overflowY = "hidden";
    const height = element.scrollHeight;
    element.style.height = Math.min(height + borders, MAX_HEIGHT) + "px";
    element.style.overflowY = height + borders > MAX_HEIGHT ? "auto" : "hidden";
  }, []);

  // After every change of the text, typed or set, and before the frame is drawn.
  useLayoutEffect(resize, [text, resize]);

  useImperativeHandle(
    ref,
    () => ({ setInputValue: (value: string) => setText(value), focus: () => field.current?.focus() }),
    [],
  );

  const trimmed = text.trim();
  function send() {
    if (disabled || trimmed === "") return;
    onSend(trimmed);
    setText("");
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || event.shiftKey) return;
    // Enter that ends an input method's composition picks the word; it sends nothing.
    if (event.nativeEvent.isComposing || event.keyCode === COMPOSING_KEY_CODE) return;
    event.preventDefault();
    send();
  }

  function onSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    send();
  }

  return (
    <form className="chat-input-area" onSubmit={onSubmit}>
      <textarea
        ref={field}
        className="chat-input"
        rows={1}
        value={text}
        placeholder={placeholder}
        disabled={disabled}
        aria-label="Message"
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <button type="submit" className="send-button" disabled={disabled || trimmed === ""}>
        Send
      </button>
    </form>
  );
});
