// The bridge relay of the Windows window. The system's web view puts it into every document it
// creates; it acts only in the top frame of the packaged origin, where it carries the page's calls
// (the DOM events of page_bridge.js) to the shell through window.chrome.webview.postMessage and
// hands the answers and events back. The shell checks each message's sender again, so a document
// in the frame, or of any other origin, gets nothing even if it posts by itself.
(() => {
  const packagedOrigin = "__ZORVEX_PACKAGED_ORIGIN__";
  if (window.top !== window || `${location.protocol}//${location.host}` !== packagedOrigin) {
    return;
  }
  const channel = window.chrome?.webview;
  if (!channel) return;

  const answer = (id, reply) => {
    document.dispatchEvent(new CustomEvent("zorvex:reply", { detail: JSON.stringify({ id, reply }) }));
  };

  channel.addEventListener("message", (event) => {
    const data = event.data;
    if (data === null || typeof data !== "object" || typeof data.reply !== "string") return;
    answer(data.id, data.reply);
  });

  document.addEventListener("zorvex:call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (call === null || typeof call !== "object") return;
    channel.postMessage(JSON.stringify({ id: call.id, command: String(call.command), args: call.args ?? null }));
  });

  // The shell calls this to hand an event to the page.
  globalThis.__zorvexDeliver = (envelope) => {
    document.dispatchEvent(new CustomEvent("zorvex:event", { detail: JSON.stringify(envelope) }));
  };
})();
