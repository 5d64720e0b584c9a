// The fake core for the stage page's tests: the shell's seam with scripted replies, run
// before any page script. Replies are { ok } or { error }.
export function installStageShell({ view, replies = {} }) {
  const posted = [];
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const table = { view: { ok: view }, ...replies };
  window.fakeShell = { posted, violations };
  window.webkit = {
    messageHandlers: {
      lvx: {
        postMessage(message) {
          posted.push(JSON.parse(JSON.stringify(message)));
          return Promise.resolve(table[message.command] ?? { ok: null });
        },
      },
    },
  };
}
