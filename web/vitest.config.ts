import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __OSTREL_SERVICE_URL__: JSON.stringify('https://service.test'),
    __OSTREL_SIGNIN_ENDPOINT__: JSON.stringify('https://id.test'),
    __OSTREL_SIGNIN_APP_ID__: JSON.stringify('test-app'),
  },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The suite runs beside the window tests, which load every core: a first test that
    // loads its modules can take several times its usual second there.
    testTimeout: 30_000,
  },
});
