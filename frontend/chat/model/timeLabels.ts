// Display forms of message times and the colour of a sender; shared by the bubbles, the
// sidebar, the header and the members panel.

/** The time of a date-time text or number; null when absent or unparsable, so no label ever
 * reads "Invalid Date". */
export function parseTime(value: string | number | Date | null | undefined): number | null {
  if (value === null || value === undefined || value === "") return null;
  const time = value instanceof Date ? value.getTime() : typeof value === "number" ? value : Date.parse(value);
  return Number.isFinite(time) ? time : null;
}

export function relativeTimeLabel(value: string | number | Date | null | undefined, now: number = Date.now()): string {
  const time = parseTime(value);
  if (time === null) return "";
  const seconds = Math.floor((now - time) / 1000);
  if (seconds < 60) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(time).toLocaleDateString();
}

export function clockTimeLabel(value: string | number | Date | null | undefined): string {
  const time = parseTime(value);
  if (time === null) return "";
  return new Date(time).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

export function fullTimeLabel(value: string | number | Date | null | undefined): string {
  const time = parseTime(value);
  if (time === null) return "";
  return new Date(time).toLocaleString(undefined, {
    weekday: "short",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** A stable colour for an id: the same 31-based hash as the room theme. */
export function colorForId(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  // Math.abs of the smallest 32-bit integer stays exact in a double.
  const a = Math.abs(h);
  return `hsl(${a % 360}, ${60 + (a % 30)}%, ${45 + (a % 20)}%)`;
}
