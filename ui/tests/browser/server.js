// A small static server for the built pages on 127.0.0.1, answering every file with the
// program's own content policy and finding files the way the program does.
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const policyFile = fileURLToPath(new URL('../../content-security-policy.txt', import.meta.url));

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.svg': 'image/svg+xml',
};

async function existingFile(path) {
  try {
    return (await stat(path)).isFile() ? path : null;
  } catch {
    return null;
  }
}

// mounts: [[url prefix, folder]], longest prefix first. With `shell` (a function giving a
// script's text) every page loads that script first, from "/__shell.js": the stand-in
// for the window shell where the browser cannot add scripts of its own.
export async function startServer(mounts, { shell = null } = {}) {
  const policy = await readFile(policyFile, 'utf8');
  const served = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    served.push(path);
    if (shell && path === '/__shell.js') {
      response.writeHead(200, { 'Content-Type': types['.js'], 'Content-Security-Policy': policy, 'Cache-Control': 'no-store' });
      response.end(shell());
      return;
    }
    const [prefix, folder] = mounts.find(([p]) => path.startsWith(p)) ?? [];
    let file = null;
    if (folder !== undefined) {
      let rest = path.slice(prefix.length);
      if (rest === '' || rest.endsWith('/')) rest += 'index.html';
      const wanted = join(folder, normalize(`/${rest}`));
      // The program's own lookup: the path, then with ".html", then the folder's index,
      // then the control page.
      file =
        (await existingFile(wanted)) ??
        (await existingFile(`${wanted}.html`)) ??
        (await existingFile(join(wanted, 'index.html'))) ??
        (await existingFile(join(folder, 'index.html')));
    }
    if (file === null) {
      response.writeHead(404, { 'Content-Security-Policy': policy });
      response.end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': types[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    let body = await readFile(file);
    if (shell && extname(file) === '.html') {
      body = body.toString('utf8').replace('<script', '<script src="/__shell.js"></script>\n    <script');
    }
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    served,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
