// How many rounds a benchmark measures: the number in the environment
// variable `name`, else `normal`; one when OSTRILON_BENCH_QUICK is set
// (bench/run-all --quick: every benchmark runs once so that none goes stale,
// and no figure is judged).
export const quick = !!process.env.OSTRILON_BENCH_QUICK && process.env.OSTRILON_BENCH_QUICK !== "0";

export function benchRounds(name, normal) {
  if (quick) return 1;
  return Number(process.env[name] ?? normal);
}
