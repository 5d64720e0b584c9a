// Stands in for the window shell inside the page, at the same seam the real one uses:
// a script message handler "lvx" answering { ok } or { error }, and events delivered
// through lvxBridge.deliver. Runs before any page script (Playwright init script).
export function installFakeShell({ view, holdView }) {
  const posted = [];
  const held = [];
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.fakeShell = {
    posted,
    violations,
    release(reply) {
      while (held.length > 0) held.shift()({ ok: reply });
    },
  };
  window.webkit = {
    messageHandlers: {
      lvx: {
        postMessage(message) {
          posted.push(message);
          if (message.command === 'view') {
            if (holdView) return new Promise((resolve) => held.push(resolve));
            return Promise.resolve({ ok: view });
          }
          return Promise.resolve({ ok: null });
        },
      },
    },
  };
}
