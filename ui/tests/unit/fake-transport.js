// A transport for tests: every invoke waits until the test answers it, and events are
// pushed by the test. Subscriptions can be held back to test what happens before they
// are established.
export function fakeTransport({ holdListen = false } = {}) {
  const calls = [];
  const listeners = new Map();
  const pendingListens = [];
  let unlistens = 0;

  const subscribe = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => {
      unlistens += 1;
      listeners.get(event).delete(handler);
    };
  };

  return {
    calls,
    invoke(command, args) {
      return new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
    },
    listen(event, handler) {
      if (!holdListen) return Promise.resolve(subscribe(event, handler));
      return new Promise((resolve) => pendingListens.push(() => resolve(subscribe(event, handler))));
    },
    establish() {
      while (pendingListens.length > 0) pendingListens.shift()();
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
    unlistened: () => unlistens,
    pending: (command) => calls.filter((call) => call.command === command),
  };
}

// Lets promise callbacks run.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
