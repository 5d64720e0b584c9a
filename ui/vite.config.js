import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

// Everything the two pages share (our shared sources and the libraries) goes into one
// module, "themes", that both pages preload beside their own script.
const isShared = (id) => id.includes('/src/shared/') || id.includes('/node_modules/');

export default defineConfig({
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  // The development address the configuration names for development builds.
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: {
    // The pages' policy allows no data fonts or scripts: every asset stays a file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        control: here('./index.html'),
        stage: here('./stage.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: {
          groups: [{ name: 'themes', test: isShared }],
        },
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.{js,jsx}'],
    environment: 'happy-dom',
  },
});
