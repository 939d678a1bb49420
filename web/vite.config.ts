import { defineConfig } from 'vite';

// The service's and the identity tenant's addresses are build settings (CMake passes
// them in the environment); nothing else of the environment reaches the bundle.
const setting = (name: string) => JSON.stringify(process.env[name] ?? '');

export default defineConfig({
  define: {
    __OSTREL_SERVICE_URL__: setting('OSTREL_SERVICE_URL'),
    __OSTREL_SIGNIN_ENDPOINT__: setting('OSTREL_SIGNIN_ENDPOINT'),
    __OSTREL_SIGNIN_APP_ID__: setting('OSTREL_SIGNIN_APP_ID'),
  },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    // The app scheme serves every file itself; inlined assets would need a policy hash.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
});
