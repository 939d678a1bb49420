// Checks of the application configuration through the real bridge, one scenario per
// e2e_config mode: "access" (the authority from the main window, a subframe and the
// widget window), "csp" (the served policy, on /csp.html), "assets" (the asset scope
// over real folders), "bigrange" (a long byte range while sync commands answer),
// "assetbench" (a file through the asset scheme and the media server, in turn).
(async () => {
  const bridge = window.__OSTREL__;
  const invoke = (command, args) => bridge.invoke(command, args);
  const report = (name, value) => invoke('e2e_report', { name, value: value === undefined ? null : value });
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  const config = await invoke('e2e_config');
  const page = location.pathname;

  // Every key called from this window: which were refused with the authority's text.
  // Window requests name a window that does not exist, so an admitted close or
  // minimise acts on nothing; the file chooser gets options its reader refuses, so an
  // admitted open shows nothing. The restart reads no arguments: a window that is
  // granted it leaves it out (`skipped`) rather than restart under the test.
  const argsOf = (key) =>
    key.startsWith('plugin:window|') ? { label: 'no-such-window' } : key === 'plugin:dialog|open' ? { options: 'none' } : {};
  const refusedKeys = async (keys, skipped = []) => {
    const refused = [];
    for (const key of keys) {
      if (skipped.includes(key)) continue;
      const outcome = await settle(invoke(key, argsOf(key)));
      if (!outcome.ok && typeof outcome.error === 'string' && outcome.error.includes(' not allowed in window ')) refused.push(key);
    }
    return refused;
  };

  if (config.mode === 'access' && page === '/widget.html') {
    const keys = config.keys;
    const refused = await refusedKeys(keys);
    await report('widget-admitted', keys.filter((key) => !refused.includes(key)));
    await report('widget-close', await settle(invoke('plugin:window|close', {})));
    await report('widget-recording-start', await settle(invoke('recording_start', {})));
    await report('widget-done');
    return;
  }

  if (config.mode === 'access' && page !== '/widget.html') {
    await report('main-refused', await refusedKeys(config.keys, ['plugin:process|restart']));
    await report('main-off-list', {
      setTitle: await settle(invoke('plugin:window|set_title', { title: 'changed' })),
      dialogSave: await settle(invoke('plugin:dialog|save', {})),
      updaterCheck: await settle(invoke('plugin:updater|check', {})),
      keptCore: await settle(invoke('plugin:core:window|show', {})),
      upperCase: await settle(invoke('plugin:Window|show', {})),
    });
    await report('main-granted-app-version', await settle(invoke('plugin:app|version', {})));
    // A subframe of our own origin looks for the handler itself, to post without the token.
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>frame</p>';
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    document.body.appendChild(frame);
    await loaded;
    const channel = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers &&
      frame.contentWindow.webkit.messageHandlers.ostrel;
    const message = JSON.stringify({ cmd: 'e2e_report', args: { name: 'subframe-ran', value: true } });
    const subframe = channel
      ? await settle(channel.postMessage(message).then((text) => JSON.parse(text)))
      : { ok: false, error: 'no handler in the subframe' };
    await report('subframe', { hasHandler: Boolean(channel), bridgeInFrame: Boolean(frame.contentWindow.__OSTREL__), outcome: subframe });
    await report('open-widget', await settle(invoke('e2e_open_window', { label: 'widget', url: 'widget.html' })));
    return;
  }

  if (config.mode === 'csp' && page !== '/csp.html') {
    location.href = '/csp.html';
    return;
  }

  if (config.mode === 'csp') {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI }));
    const runScript = (code, nonce) => {
      const s = document.createElement('script');
      if (nonce) s.nonce = nonce;
      s.textContent = code;
      document.head.appendChild(s);
    };
    window.dynamicRan = false;
    window.noncedDynamicRan = false;
    runScript('window.dynamicRan = true;');
    runScript('window.noncedDynamicRan = true;', window.pageNonce);
    let evalResult;
    try {
      evalResult = eval('6 * 7');
    } catch (e) {
      evalResult = String(e);
    }
    const font = (url) => settle(new FontFace('probe', `url(${url})`).load().then(() => 'loaded'));
    const fontData = await font('data:font/woff2;base64,d09GMgABAAAAAA==');
    const fontHttps = await font('https://fonts.ostrel.invalid/probe.woff2');
    const image = (url) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('failed');
        img.src = url;
      });
    const assetUrl = 'asset://localhost' + encodeURI(config.image);
    const assetImage = await image(assetUrl);
    const assetFetch = await settle(fetch(assetUrl).then((r) => r.status));
    const served = await fetch('/csp.html');
    const second = await fetch('/csp.html');
    await new Promise((resolve) => setTimeout(resolve, 200));
    await report('csp', {
      pageNonce: window.pageNonce || null,
      dynamicRan: window.dynamicRan,
      noncedDynamicRan: window.noncedDynamicRan,
      evalResult,
      styled: getComputedStyle(document.getElementById('styled')).color,
      inline: getComputedStyle(document.getElementById('inline')).color,
      fontData,
      fontHttps,
      assetImage,
      assetFetch,
      violations,
      policy: served.headers.get('Content-Security-Policy'),
      secondPolicy: second.headers.get('Content-Security-Policy'),
    });
    return;
  }

  if (config.mode === 'assets') {
    const outcomes = {};
    for (const [name, path] of Object.entries(config.paths)) {
      outcomes[name] = await settle(fetch('asset://localhost' + path).then((r) => (r.ok ? 'served' : 'status ' + r.status)));
      if (!outcomes[name].ok) outcomes[name] = { ok: false, error: 'failed' };
    }
    await report('assets', outcomes);
    return;
  }

  // Reads a whole body while sync commands run from before the request to its end: a
  // UI thread busy reading the file would hold every one of them.
  const readWhileProbing = async (url, headers) => {
    let reading = true;
    const rounds = [];
    const slow = [];
    const began = performance.now();
    const probe = (async () => {
      while (reading) {
        const start = performance.now();
        await invoke('bench_sync_noop', {});
        const took = performance.now() - start;
        rounds.push(took);
        if (took > 100) slow.push([Math.round(start - began), Math.round(took)]);
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    })();
    const response = await fetch(url, { headers });
    const reader = response.body.getReader();
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      length += value.byteLength;
    }
    const total_ms = performance.now() - began;
    reading = false;
    await probe;
    rounds.sort((a, b) => a - b);
    const at = (q) => rounds[Math.min(rounds.length - 1, Math.floor(q * rounds.length))] || 0;
    return {
      status: response.status,
      contentRange: response.headers.get('Content-Range'),
      length,
      rounds: rounds.length,
      median_ms: at(0.5),
      p90_ms: at(0.9),
      max_ms: at(1),
      slow,
      total_ms,
    };
  };

  if (config.mode === 'bigrange') {
    await report('bigrange-ready');
    await report('bigrange', await readWhileProbing('asset://localhost' + encodeURI(config.path), { Range: config.range }));
  }

  // The same file through the asset scheme and through the client's media server, in
  // turn; before each read, a pause in which the test measures the idle processes.
  if (config.mode === 'assetbench') {
    const encoded = config.path.split('/').map(encodeURIComponent).join('/');
    const origins = { asset: 'asset://localhost', media: window.__OSTREL__.media };
    for (const read of config.reads) {
      await report(read.name + '-ready');
      await new Promise((resolve) => setTimeout(resolve, config.pauseMs));
      const headers = read.range ? { Range: read.range } : {};
      await report(read.name, await readWhileProbing(origins[read.via] + encoded, headers));
    }
  }
})().catch((error) => {
  window.__OSTREL__.invoke('e2e_report', { name: 'config-page-error', value: String(error && error.stack || error) });
});
