// The page's API to the back end when the panel is open in the user's browser, served by the
// program on 127.0.0.1. The same API as in the window:
//   window.zorvex.invoke(command, args?) -> Promise of the result. A failed command rejects with its
//     error text (a plain string); a call the capabilities refuse rejects with an Error whose
//     message is "Command {command} not allowed by ACL".
//   window.zorvex.listen(event, handler) -> Promise of an unlisten function; handler({event, payload}).
// Every call and the event stream carry the secret that the program put in the address's
// fragment. It is kept for this tab only and taken out of the address bar at once.
(() => {
  if (window.top !== window) return;

  const secretKey = "zorvex-panel-secret";
  const given = /^#([0-9a-f]{64})$/.exec(location.hash);
  if (given !== null) {
    sessionStorage.setItem(secretKey, given[1]);
    history.replaceState(null, "", location.pathname);
  }
  const secret = sessionStorage.getItem(secretKey) ?? "";
  const secretHeader = { "X-Zorvex-Secret": secret };

  const call = async (command, args) => {
    let reply;
    try {
      const response = await fetch("/call", {
        method: "POST",
        headers: { ...secretHeader, "Content-Type": "application/json" },
        body: JSON.stringify({ command, args: args ?? null }),
        cache: "no-store",
        credentials: "omit",
      });
      reply = await response.json();
    } catch (error) {
      throw String(error?.message ?? error);
    }
    if (reply.ok) return reply.value;
    if (reply.refused) throw new Error(reply.error);
    throw reply.error;
  };

  // Subscriptions by the program's id, so that they can be made again on a new stream.
  const handlers = new Map();
  const deliver = (name, payload) => {
    for (const listener of handlers.values()) {
      if (listener.event !== name) continue;
      try {
        listener.handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const readLines = async (body) => {
    const reader = body.pipeThrough(new TextDecoderStream()).getReader();
    let pending = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      pending += value;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line === "") continue;  // the program's keep-alive
        const { event, payload } = JSON.parse(line);
        deliver(event, payload);
      }
    }
  };

  // One event stream per tab. `streamOpen` settles once the program holds the stream, so an
  // event emitted after a subscription is never missed. A stream that breaks is opened again
  // and the subscriptions are made anew: the program drops them when no stream is left.
  let streamOpen = null;
  const openStream = () => {
    streamOpen ??= new Promise((resolve) => {
      const connect = async () => {
        let first = true;
        for (;;) {
          try {
            const response = await fetch("/events", { headers: secretHeader, cache: "no-store", credentials: "omit" });
            if (response.ok) {
              if (first) resolve();
              else await resubscribe();
              first = false;
              await readLines(response.body);
            }
          } catch (error) {
            console.error(error);
          }
          await new Promise((later) => setTimeout(later, 1000));
        }
      };
      connect();
    });
    return streamOpen;
  };

  const resubscribe = async () => {
    for (const [id, listener] of [...handlers]) {
      const renewed = await call("event_listen", { event: listener.event });
      handlers.delete(id);
      handlers.set(renewed, listener);
      listener.id = renewed;
    }
  };

  // A subscription travels over its own stream first, so a call made after it could overtake it
  // and miss the events it causes. Calls therefore wait for the subscriptions asked before them,
  // as they would in the window, where every message keeps its order.
  let subscribed = Promise.resolve();
  const invoke = async (command, args) => {
    await subscribed;
    return call(command, args);
  };

  const listen = (event, handler) => {
    const registered = (async () => {
      await openStream();
      const listener = { event, handler, id: await call("event_listen", { event }) };
      handlers.set(listener.id, listener);
      return async () => {
        handlers.delete(listener.id);
        await call("event_unlisten", { id: listener.id });
      };
    })();
    subscribed = subscribed.then(() => registered.then(() => {}, () => {}));
    return registered;
  };

  Object.defineProperty(window, "zorvex", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
