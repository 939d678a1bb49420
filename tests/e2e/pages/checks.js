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

  if (location.pathname === '/widget') {
    // The desktop shell's widget runs no steps: it reports the shell's events it gets,
    // listening from the start as a widget page would (events wait for the page's load,
    // not for later calls).
    for (const name of ['widget://saved', 'recording://finished', 'recording://error', 'shell://open-note'])
      bridge.listen(name, (event) => report('widget-event:' + name, event.payload));
    // Told to, it listens for one more event from then on.
    bridge.listen('e2e://listen', (event) => {
      const name = String(event.payload);
      bridge.listen(name, (heard) => report('widget-event:' + name, heard.payload));
      report('widget-listening', name);
    });
    return;
  }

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
    // A step with "background" is sent without waiting for its answer, which is reported
    // when it arrives; a step {"await": name} waits for that background step. A "timed"
    // step's report also holds "ms", the time from sending the call to its answer.
    // A step {"event": name} waits for the next event of that name not yet taken by an
    // earlier step and answers its payload. "$<name>.<i>" stands for an element of it.
    const events = {};
    const waiting = {};
    for (const name of config.listen || []) {
      events[name] = [];
      bridge.listen(name, (event) => {
        report('event:' + name, event.payload);
        events[name].push(event.payload);
        if (waiting[name]) waiting[name]();
      });
    }
    const nextEvent = async (name) => {
      while (!events[name].length) await new Promise((resolve) => (waiting[name] = resolve));
      return events[name].shift();
    };
    const results = {};
    const substitute = (value) => {
      if (typeof value === 'string' && value.startsWith('$')) {
        const [key, ...path] = value.slice(1).split('.');
        if (key in results) return path.reduce((item, at) => (item == null ? item : item[at]), results[key]);
      }
      if (Array.isArray(value)) return value.map(substitute);
      if (value && typeof value === 'object')
        return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, substitute(item)]));
      return value;
    };
    // A background step with "repeat" is fired that many times, its calls named
    // <name>-<i> and "{i}" in its texts replaced by i; these are not awaited before
    // "done", so a test can look at the page while they still hang.
    const numbered = (value, i) => {
      if (typeof value === 'string') return value.replaceAll('{i}', String(i));
      if (Array.isArray(value)) return value.map((item) => numbered(item, i));
      if (value && typeof value === 'object')
        return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, numbered(item, i)]));
      return value;
    };
    // What a hostile top-level page can send past invoke: the call text itself, with the
    // argument text "$nest" standing for `depth` nested arrays. The page's end of the
    // bridge's channel is caught on one ordinary call, as any script of the top frame could.
    const bridgePort = async () => {
      const original = MessagePort.prototype.postMessage;
      let port = null;
      MessagePort.prototype.postMessage = function (...message) {
        port = this;
        return original.apply(this, message);
      };
      try {
        await invoke('e2e_config', {});
      } finally {
        MessagePort.prototype.postMessage = original;
      }
      return port;
    };
    const postNested = async (command, args, depth) => {
      const text = JSON.stringify({ cmd: command, args }).replace('"$nest"', '['.repeat(depth) + ']'.repeat(depth));
      const port = await bridgePort();
      const id = `nested-${depth}-${performance.now()}`;
      return new Promise((resolve, reject) => {
        const answered = (event) => {
          if (event.data.id !== id) return;
          port.removeEventListener('message', answered);
          if ('failure' in event.data) return reject(event.data.failure);
          const envelope = JSON.parse(event.data.reply);
          if (envelope.ok) resolve(envelope.value);
          else reject(envelope.error);
        };
        port.addEventListener('message', answered);
        port.postMessage({ id, text });
      });
    };
    // A step with "lone" has "{high}" and "{low}" in its texts replaced by the halves of
    // an emoji, each alone: what a title cut in the middle of one holds. A step with
    // "fill": n has the text "$fill" replaced by n times "x", longer than a test's
    // configuration may be.
    const made = (step, value) => {
      if (typeof value === 'string') {
        if (step.fill && value === '$fill') return 'x'.repeat(step.fill);
        return step.lone ? value.replaceAll('{high}', '\uD83D').replaceAll('{low}', '\uDE00') : value;
      }
      if (Array.isArray(value)) return value.map((item) => made(step, item));
      if (value && typeof value === 'object')
        return Object.fromEntries(Object.entries(value).map(([key, item]) => [made(step, key), made(step, item)]));
      return value;
    };
    const running = {};
    const send = (step) => {
      const begin = performance.now();
      const args = made(step, substitute(step.args || {}));
      return settle(step.nest ? postNested(step.command, args, step.nest) : invoke(step.command, args)).then(async (outcome) => {
        if (step.timed) outcome.ms = performance.now() - begin;
        if (outcome.ok) results[step.name] = outcome.value;
        await report(step.name, outcome);
      });
    };
    // A step {"popup": path or URL} opens it with window.open and answers whether a
    // window came back and, with "message", the first message the popup posts to
    // this page; a step {"frame": path} loads it in a frame (a window without an
    // opener) and answers the text and query the page then shows.
    const popup = (step) =>
      new Promise((resolve) => {
        const received = (event) => {
          window.removeEventListener('message', received);
          let query = null;
          try {
            query = opened.location.search;
          } catch (error) {}  // a page of another site
          resolve({ opened: true, data: event.data, origin: event.origin, query });
          opened.close();
        };
        if (step.message) window.addEventListener('message', received);
        const opened = window.open(step.popup, step.name, 'width=480,height=640');
        if (!opened || !step.message) {
          window.removeEventListener('message', received);
          resolve({ opened: !!opened });
        }
      });
    // A step {"popup": path, "probe": true} opens one of our pages and looks into it once
    // it has loaded (it is of our origin): whether it has the bridge and the message
    // handler, what the handler answers to a call without the bridge's token and, with
    // the bridge, what a call through it answers. With "lands": path, the popup opens a
    // page elsewhere that leads it to that one of ours.
    const probe = async (step) => {
      const opened = window.open(step.popup, step.name, 'width=480,height=640');
      if (!opened) return { opened: false };
      const path = step.lands || new URL(step.popup, location.href).pathname;
      const loaded = await new Promise((resolve) => {
        const begin = performance.now();
        const look = () => {
          let ready = false;
          try {
            ready = opened.location.pathname === path && opened.document.readyState === 'complete';
          } catch (error) {}
          if (ready) resolve(true);
          else if (performance.now() - begin > 30000) resolve(false);
          else setTimeout(look, 50);
        };
        look();
      });
      const handler = opened.webkit && opened.webkit.messageHandlers && opened.webkit.messageHandlers.ostrel;
      const post = (text) => settle(Promise.resolve().then(() => handler.postMessage(text)).then((reply) => JSON.parse(reply)));
      const call = JSON.stringify({ cmd: 'debug_enable', args: { code: 'wrong:code:0000' } });
      const result = { opened: true, loaded, bridge: typeof opened.__OSTREL__, handler: !!handler };
      if (handler) result.untokened = await post(call);
      if (opened.__OSTREL__) result.called = await settle(opened.__OSTREL__.invoke('debug_enable', { code: 'wrong:code:0000' }));
      opened.close();
      return result;
    };
    const frame = (step) =>
      new Promise((resolve) => {
        const element = document.createElement('iframe');
        element.onload = () => {
          try {
            resolve({
              text: element.contentDocument.getElementById('status').textContent,
              query: element.contentWindow.location.search,
            });
          } catch (error) {
            resolve({ error: String(error) });
          }
        };
        element.src = step.frame;
        document.body.appendChild(element);
      });
    const pageStep = async (step, action) => {
      const value = await action(step);
      results[step.name] = value;
      await report(step.name, { ok: true, value });
    };
    for (const step of config.steps || []) {
      if (step.sleepMs) await new Promise((resolve) => setTimeout(resolve, step.sleepMs));
      if (step.await) await running[step.await];
      if (step.event) await pageStep(step, () => nextEvent(step.event));
      if (step.popup) await pageStep(step, step.probe ? probe : popup);
      if (step.frame) await pageStep(step, frame);
      if (!step.command) continue;
      if (step.background && step.repeat) {
        for (let i = 0; i < step.repeat; i++) send({ ...step, name: `${step.name}-${i}`, args: numbered(step.args || {}, i) });
        continue;
      }
      if (step.background) running[step.name] = send(step);
      else await send(step);
    }
    await Promise.all(Object.values(running));
    await report('done');
  }

  if (config.mode === 'restart') await report('restart', await settle(invoke('e2e_restart', {})));

  if (config.mode === 'bench') {
    // The page clock is coarse (about 1 ms), so each sample is the mean of a batch of
    // consecutive calls; the commands' batches alternate, so both see the same load.
    const batch = config.batch || 20;
    // Further commands are timed beside the no-ops (their rejections count as answers).
    const commands = { sync: 'bench_sync_noop', pool: 'bench_pool_noop' };
    for (const command of config.extra || []) commands[command] = command;
    const samples = Object.fromEntries(Object.keys(commands).map((name) => [name, []]));
    const total = Object.fromEntries(Object.keys(commands).map((name) => [name, 0]));
    const count = config.count || 1000;
    // A benchmark may measure the idle page first.
    if (config.delayMs) await new Promise((resolve) => setTimeout(resolve, config.delayMs));
    await report('bench-begin');
    for (let i = 0; i < count / batch; i++) {
      for (const [name, command] of Object.entries(commands)) {
        const start = performance.now();
        for (let j = 0; j < batch; j++) await invoke(command, {}).catch(() => {});
        const elapsed = performance.now() - start;
        total[name] += elapsed;
        samples[name].push((elapsed * 1000) / batch);
      }
    }
    const summary = (name) => {
      const sorted = samples[name].sort((a, b) => a - b);
      const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
      return { p50_us: at(0.5), p99_us: at(0.99), mean_us: (total[name] * 1000) / count };
    };
    const figures = Object.fromEntries(Object.keys(commands).map((name) => [name, summary(name)]));
    // Per call, from the native side's clock: the time between consecutive arrivals.
    figures.per_call = await invoke('bench_round_trips', {});
    await report('bench', figures);
  }
})().catch((error) => {
  window.__OSTREL__.invoke('e2e_report', { name: 'page-error', value: String(error) });
});
