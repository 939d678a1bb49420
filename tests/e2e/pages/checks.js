// Drives the native side through the real bridge and reports every outcome with
// e2e_report; the harness reads the reports from the log file. The scenario comes
// from e2e_config: "bridge" runs the checks, "script" runs the steps the test gives,
// "bench" times round trips, "restart" restarts the process once, anything else only
// boots and waits.
(async () => {
  const bridge = window.__OSTREL__;
  const invoke = (command, args) => bridge.invoke(command, args);
  const report = (name, value) => invoke('e2e_report', { name, value: value === undefined ? null : value });
  const settle = (promise) =>
    promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));

  const agents = await invoke('configure_user_agent', { base: navigator.userAgent });
  const config = await invoke('e2e_config');
  bridge.listen('deep-link://new-url', (event) => report('deep-link', event.payload));

  if (config.mode === 'bridge' && !sessionStorage.getItem('reloaded')) {
    // The agent set at boot applies from the next load on.
    sessionStorage.setItem('reloaded', '1');
    location.reload();
    return;
  }
  await report('ready', { agents, userAgent: navigator.userAgent, path: location.pathname });

  if (config.mode === 'bridge') {
    await report('unknown', await settle(invoke('no_such_command', {})));
    await report('bad-arg', await settle(invoke('configure_user_agent', { base: 5 })));
    await report('missing-arg', await settle(invoke('debug_enable', {})));
    await report('command-error', await settle(invoke('debug_enable', { code: 'wrong:code:0000' })));
    await report('devtools', await settle(invoke('debug_open_devtools', {})));
    await report('invalid-agent', await settle(invoke('configure_user_agent', { base: 'a\nb' })));
    const both = await Promise.all([
      settle(invoke('configure_user_agent', { base: 'First/1' })),
      settle(invoke('configure_user_agent', { base: 'Second/2' })),
    ]);
    await report('concurrent', both);

    const page = async (path) => {
      const response = await fetch(path);
      const text = await response.text();
      return { status: response.status, csp: response.headers.get('Content-Security-Policy'), entry: text.includes('e2e entry page') };
    };
    await report('route', await page('/settings/recording'));
    await report('callback-page', await page('/logto-account-callback.html'));

    const image = (path) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('failed');
        img.src = 'asset://localhost' + encodeURI(path);
      });
    await report('asset-inside', await image(config.inside));
    await report('asset-outside', await image(config.outside));
    const ranged = await settle(
      fetch('asset://localhost' + encodeURI(config.inside), { headers: { Range: 'bytes=1-3' } }).then(async (r) => ({
        status: r.status,
        range: r.headers.get('Content-Range'),
        length: (await r.arrayBuffer()).byteLength,
      })),
    );
    await report('asset-range', ranged.ok ? ranged.value : String(ranged.error));
    await report('done');
  }

  if (config.mode === 'script') {
    // Data-driven runs for whole-program tests: each step's outcome is reported under
    // its name, and every event named in `listen` is reported as "event:<name>".
    // An argument text "$<name>" stands for the value answered by the earlier step <name>.
    for (const name of config.listen || []) bridge.listen(name, (event) => report('event:' + name, event.payload));
    const results = {};
    const substitute = (value) => {
      if (typeof value === 'string' && value.startsWith('$') && value.slice(1) in results) return results[value.slice(1)];
      if (Array.isArray(value)) return value.map(substitute);
      if (value && typeof value === 'object')
        return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, substitute(item)]));
      return value;
    };
    // A step with "background" is fired without waiting for it, "repeat" times (its
    // calls named <name>-<i>, "{i}" in its texts replaced by i), each reported when it
    // settles; a step with "timed" reports its round trip in milliseconds as "ms".
    const numbered = (value, i) => {
      if (typeof value === 'string') return value.replaceAll('{i}', String(i));
      if (Array.isArray(value)) return value.map((item) => numbered(item, i));
      if (value && typeof value === 'object')
        return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, numbered(item, i)]));
      return value;
    };
    // What a hostile page can send past invoke: the call text itself, with the argument
    // text "$nest" standing for `depth` nested arrays.
    const postNested = (command, args, depth) => {
      const text = JSON.stringify({ cmd: command, args }).replace('"$nest"', '['.repeat(depth) + ']'.repeat(depth));
      return window.webkit.messageHandlers.ostrel.postMessage(text).then((reply) => {
        const envelope = JSON.parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      });
    };
    for (const step of config.steps || []) {
      if (step.sleepMs) await new Promise((resolve) => setTimeout(resolve, step.sleepMs));
      if (!step.command) continue;
      if (step.background) {
        for (let i = 0; i < (step.repeat || 1); i++) {
          const name = step.repeat ? `${step.name}-${i}` : step.name;
          settle(invoke(step.command, substitute(numbered(step.args || {}, i)))).then((outcome) => report(name, outcome));
        }
        continue;
      }
      const started = performance.now();
      const outcome = await settle(
        step.nest ? postNested(step.command, substitute(step.args || {}), step.nest) : invoke(step.command, substitute(step.args || {})),
      );
      if (step.timed) outcome.ms = performance.now() - started;
      if (outcome.ok) results[step.name] = outcome.value;
      await report(step.name, outcome);
    }
    await report('done');
  }

  if (config.mode === 'restart') await report('restart', await settle(invoke('e2e_restart', {})));

  if (config.mode === 'bench') {
    // The page clock is coarse (about 1 ms), so each sample is the mean of a batch of
    // consecutive calls.
    const batch = 20;
    const time = async (command, count) => {
      const samples = [];
      const begin = performance.now();
      for (let i = 0; i < count / batch; i++) {
        const start = performance.now();
        for (let j = 0; j < batch; j++) await invoke(command, {}).catch(() => {});
        samples.push(((performance.now() - start) * 1000) / batch);
      }
      const mean_us = ((performance.now() - begin) * 1000) / count;
      samples.sort((a, b) => a - b);
      const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
      return { p50_us: at(0.5), p99_us: at(0.99), mean_us };
    };
    const count = config.count || 1000;
    const timings = { sync: await time('bench_sync_noop', count), pool: await time('bench_pool_noop', count) };
    // Further commands to time beside the no-ops (their rejections count as answers).
    for (const command of config.extra || []) timings[command] = await time(command, count);
    await report('bench', timings);
  }
})().catch((error) => {
  window.__OSTREL__.invoke('e2e_report', { name: 'page-error', value: String(error) });
});
