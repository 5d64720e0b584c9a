// The one seam between the pages and the window shell. A transport has two operations:
//
//   invoke(command, args)  -> promise of the reply; rejected with the failure's JSON form
//   listen(event, handler) -> promise of an unlisten function; handler gets { event, payload }
//
// In the program the shell provides a script message handler named "lvx" that answers
// each posted { command, args? } with { ok: reply } or { error: failure } (a structured
// failure has to travel inside a resolved value; a rejection could only carry a string),
// and it delivers events by evaluating lvxBridge.deliverText(name, json) in the page. The
// payload of such a record is parsed when a listener first reads it, and the record keeps
// the text, so a listener can pass over a payload equal to the last without parsing it.
// Tests plug their own transport into the same seam with setTransport.

export function webkitTransport(win = globalThis) {
  const handler = win.webkit?.messageHandlers?.lvx;
  const listeners = new Map();

  const hand = (event, record) => {
    for (const listener of [...(listeners.get(event) ?? [])]) listener(record);
  };
  win.lvxBridge = {
    deliver(event, payload) {
      hand(event, { event, payload });
    },
    deliverText(event, text) {
      let parsed;
      hand(event, {
        event,
        text,
        get payload() {
          if (parsed === undefined) parsed = { value: JSON.parse(text) };
          return parsed.value;
        },
      });
    },
  };

  return {
    invoke(command, args) {
      if (!handler) return Promise.reject('the window shell is not there');
      const message = args === undefined ? { command } : { command, args };
      return handler.postMessage(message).then((reply) => {
        if (reply !== null && typeof reply === 'object' && Object.hasOwn(reply, 'error')) {
          throw reply.error;
        }
        return reply !== null && typeof reply === 'object' && Object.hasOwn(reply, 'ok')
          ? reply.ok
          : null;
      });
    },
    listen(event, listener) {
      // Events come to every window; listening is bookkeeping in the page.
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      // A wrapper per call, so the same function listened twice is unlistened once each.
      const entry = (record) => listener(record);
      set.add(entry);
      return Promise.resolve(() => set.delete(entry));
    },
  };
}

let current = null;

export function getTransport() {
  if (current === null) current = webkitTransport();
  return current;
}

export function setTransport(transport) {
  current = transport;
}
