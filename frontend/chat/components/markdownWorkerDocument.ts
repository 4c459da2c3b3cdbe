/// <reference lib="webworker" />
// The parser's browser build decodes character references ("&amp;") through a DOM element,
// and a worker has no document. The trial parse only has to take its usual time, so a stand-in
// element that decodes nothing does; it must be in place before the parser's modules load.
const scope = self as unknown as { document?: unknown };
scope.document ??= {
  createElement: () => ({
    textContent: "",
    set innerHTML(value: string) {
      this.textContent = value;
    },
  }),
};
