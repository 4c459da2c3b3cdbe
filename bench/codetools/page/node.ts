import { runBench } from "./bench";

runBench("Node " + process.version + " (V8)", process.env.OSTRILON_BENCH_QUICK ? 1 : undefined).then(
  (figures) => console.log(JSON.stringify(figures)),
  (err) => {
    console.error(String(err?.stack ?? err));
    process.exit(1);
  },
);
