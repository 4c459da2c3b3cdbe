// The figures every benchmark prints, in the one form bench/README.md describes:
//   RATIO NAME VALUE ours=X ref=Y unit=U goal=G
// VALUE is ours over the reference and G bounds VALUE (below it is on target). A goal that is
// an absolute amount (150 ms, 8 ms a keystroke) gets a line of its own whose reference is that
// amount, so its VALUE is ours over the budget and its goal 1.

export function median(xs) {
  return quantile(xs, 0.5);
}

/** The q-quantile (0..1) of the values, interpolated between neighbours. */
export function quantile(xs, q) {
  if (xs.length === 0) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return s[lo] + (s[hi] - s[lo]) * (at - lo);
}

const figure = (x) => (Math.abs(x) >= 100 ? x.toFixed(1) : Math.abs(x) >= 1 ? x.toFixed(2) : x.toFixed(3));

/** A ratio of ours to a reference measured in the same run; `goal` bounds the ratio. */
export function ratioLine(name, ours, ref, unit, goal) {
  if (typeof goal !== 'number' || !Number.isFinite(goal)) throw new Error(`${name}: the goal must be a ratio`);
  return `RATIO ${name} ${(ours / ref).toFixed(3)} ours=${figure(ours)} ref=${figure(ref)} unit=${unit} goal=${goal}`;
}

/** An absolute budget: ours over the budget, on target at or below 1. */
export function budgetLine(name, ours, budget, unit) {
  return ratioLine(name, ours, budget, unit, 1);
}
