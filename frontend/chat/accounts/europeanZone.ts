// Whether the user is in a European time zone, which decides how the sign-up
// form asks about news mail: there, nobody is signed up without saying yes.

export interface ZoneFacts {
  /** The web view's time-zone name, or undefined when it reports none. */
  timeZone(): string | undefined;
  /** Minutes east of UTC now. */
  offsetEastMinutes(): number;
}

export const pageZone: ZoneFacts = {
  timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone || undefined,
  offsetEastMinutes: () => -new Date().getTimezoneOffset(),
};

export function isEuropeanZone(facts: ZoneFacts = pageZone): boolean {
  try {
    const name = facts.timeZone();
    if (name) return name.startsWith("Europe/") || name === "GMT" || name === "Atlantic/Reykjavik";
    const east = facts.offsetEastMinutes();
    return east >= 0 && east <= 180;
  } catch {
    return false;
  }
}
