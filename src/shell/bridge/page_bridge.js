// The page's API to the back end, injected by the shell into the top frame of the packaged page:
//   window.zorvex.invoke(command, args?) -> Promise of the result. A failed command rejects with its
//     error text (a plain string); a call the capabilities refuse rejects with an Error whose
//     message is "Command {command} not allowed by ACL".
//   window.zorvex.listen(event, handler) -> Promise of an unlisten function; handler({event, payload}).
(() => {
  if (window.top !== window) return;

  let nextCall = 0;
  const pending = new Map();
  const handlers = new Map();

  document.addEventListener("zorvex:reply", (event) => {
    if (typeof event.detail !== "string") return;
    const { id, reply } = JSON.parse(event.detail);
    const call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    const outcome = JSON.parse(reply);
    if (outcome.ok) call.resolve(outcome.value);
    else if (outcome.refused) call.reject(new Error(outcome.error));
    else call.reject(outcome.error);
  });

  document.addEventListener("zorvex:event", (event) => {
    if (typeof event.detail !== "string") return;
    const { event: name, payload } = JSON.parse(event.detail);
    for (const listener of handlers.values()) {
      if (listener.event !== name) continue;
      try {
        listener.handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const id = ++nextCall;
      pending.set(id, { resolve, reject });
      const detail = JSON.stringify({ id, command, args: args ?? null });
      document.dispatchEvent(new CustomEvent("zorvex:call", { detail }));
    });

  const listen = async (event, handler) => {
    const id = await invoke("event_listen", { event });
    handlers.set(id, { event, handler });
    return async () => {
      handlers.delete(id);
      await invoke("event_unlisten", { id });
    };
  };

  Object.defineProperty(window, "zorvex", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
