// The fake core for the control page's tests: the shell's seam ("lvx" and
// lvxBridge.deliver) with replies scripted per command. A reply is { ok }, { error },
// or "hold" (kept until the test answers it). Runs before any page script.
export function installControlShell({ view, replies = {} }) {
  const posted = [];
  const held = [];
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const table = { view: { ok: view }, ...replies };
  window.fakeShell = {
    posted,
    violations,
    reply(command, outcome) {
      table[command] = outcome;
    },
    // Answers the oldest held call of the command.
    answer(command, outcome) {
      const at = held.findIndex((call) => call.command === command);
      if (at < 0) throw new Error(`no held ${command}`);
      const [call] = held.splice(at, 1);
      call.resolve(outcome);
    },
    heldCount: (command) => held.filter((call) => call.command === command).length,
  };
  window.webkit = {
    messageHandlers: {
      lvx: {
        postMessage(message) {
          posted.push(JSON.parse(JSON.stringify(message)));
          const outcome = table[message.command] ?? { ok: null };
          if (outcome === 'hold') {
            return new Promise((resolve) => held.push({ command: message.command, resolve }));
          }
          return Promise.resolve(outcome);
        },
      },
    },
  };
}
