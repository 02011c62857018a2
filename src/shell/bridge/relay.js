// The bridge relay. It runs in the shell's own script world, in the top frame of the packaged page
// only, and is the one script that can reach the native message handler. The page speaks to it
// through DOM events on its own document, which documents in frames (other origins) cannot touch.
(() => {
  const packagedOrigin = "__ZORVEX_PACKAGED_ORIGIN__";
  if (window.top !== window || `${location.protocol}//${location.host}` !== packagedOrigin) {
    return;
  }
  const handler = window.webkit.messageHandlers.zorvex;

  const answer = (id, reply) => {
    document.dispatchEvent(new CustomEvent("zorvex:reply", { detail: JSON.stringify({ id, reply }) }));
  };

  document.addEventListener("zorvex:call", (event) => {
    // Only strings cross between script worlds unchanged, so calls travel as JSON text.
    if (typeof event.detail !== "string") return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (call === null || typeof call !== "object") return;
    const message = JSON.stringify({ command: String(call.command), args: call.args ?? null });
    handler.postMessage(message).then(
      (reply) => answer(call.id, String(reply)),
      (error) => answer(call.id, JSON.stringify({ ok: false, refused: false, error: String(error?.message ?? error) })),
    );
  });

  // The shell calls this (in this world) to hand an event to the page.
  globalThis.__zorvexDeliver = (envelope) => {
    document.dispatchEvent(new CustomEvent("zorvex:event", { detail: JSON.stringify(envelope) }));
  };
})();
