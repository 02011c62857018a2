// The page's API to the back end when the panel is open in the user's browser, served by the
// program on 127.0.0.1. The same API as in the window:
//   window.zorvex.invoke(command, args?) -> Promise of the result. A failed command rejects with its
//     error text (a plain string); a call the capabilities refuse rejects with an Error whose
//     message is "Command {command} not allowed by ACL".
//   window.zorvex.listen(event, handler) -> Promise of an unlisten function; handler({event, payload}).
// Every call and the event stream carry the session's secret. The address the program hands to
// the browser holds only a one-time token, good for this load within a minute; the page takes it
// out of the address bar at once and trades it for the secret, which is kept for this tab only
// and never appears in an address, a history entry or a command line.
(() => {
  if (window.top !== window) return;

  const secretKey = "zorvex-panel-secret";
  const given = /^#([0-9a-f]{64})$/.exec(location.hash);
  if (location.hash !== "") history.replaceState(null, "", location.pathname);
  const spent = "Adresse du panneau périmée : rouvrez-le avec « Afficher » dans le menu de l'icône";
  const session = (async () => {
    if (given !== null) {
      try {
        const response = await fetch("/session", {
          method: "POST",
          headers: { "X-Zorvex-Token": given[1] },
          cache: "no-store",
          credentials: "omit",
        });
        if (response.ok) sessionStorage.setItem(secretKey, (await response.json()).secret);
      } catch (error) {
        console.error(error);
      }
    }
    // A tab reloaded, or opened again from the history, keeps the secret it traded for before.
    const secret = sessionStorage.getItem(secretKey);
    if (secret === null) throw spent;
    return { "X-Zorvex-Secret": secret };
  })();
  session.catch(() => {});

  const call = async (command, args, headers = {}) => {
    const secretHeader = await session;
    let reply;
    try {
      const response = await fetch("/call", {
        method: "POST",
        headers: { ...secretHeader, ...headers, "Content-Type": "application/json" },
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

  // One event stream per tab. `streamReady` gives the id of the open stream, which every
  // subscription names: the program ends a stream's subscriptions with it. A stream that breaks
  // is opened again and the subscriptions are made anew on it.
  let streamOpen = null;
  let streamReady;
  let markReady;
  const awaitStream = () => {
    streamReady = new Promise((resolve) => { markReady = resolve; });
  };
  awaitStream();
  const openStream = () => {
    streamOpen ??= (async () => {
      const secretHeader = await session;
      const connect = async () => {
        for (;;) {
          try {
            const response = await fetch("/events", { headers: secretHeader, cache: "no-store", credentials: "omit" });
            if (response.ok) {
              const stream = response.headers.get("X-Zorvex-Stream");
              await resubscribe(stream);
              markReady(stream);
              await readLines(response.body);
            }
          } catch (error) {
            console.error(error);
          }
          awaitStream();
          await new Promise((later) => setTimeout(later, 1000));
        }
      };
      connect();
      await streamReady;
    })();
    return streamOpen;
  };

  const subscribe = async (event) => {
    for (let tries = 0; ; ++tries) {
      const stream = await streamReady;
      try {
        return await call("event_listen", { event }, { "X-Zorvex-Stream": stream });
      } catch (error) {
        // The stream may have broken between its opening and this call: try on the next one.
        if (tries >= 3) throw error;
      }
    }
  };

  const resubscribe = async (stream) => {
    for (const [id, listener] of [...handlers]) {
      try {
        const renewed = await call("event_listen", { event: listener.event }, { "X-Zorvex-Stream": stream });
        handlers.delete(id);
        handlers.set(renewed, listener);
        listener.id = renewed;
      } catch (error) {
        console.error(error);
      }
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
      const listener = { event, handler, id: await subscribe(event) };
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
