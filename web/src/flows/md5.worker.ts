// Hashes one local file read from the URL it is given, chunk by chunk as it streams, so
// neither the page nor the worker holds the file.
import { createMD5 } from 'hash-wasm';

self.onmessage = async (event: MessageEvent<{ url: string }>) => {
  try {
    const response = await fetch(event.data.url);
    if (!response.ok || !response.body) throw new Error(`reading the file failed: ${response.status}`);
    const md5 = await createMD5();
    md5.init();
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      md5.update(value);
    }
    self.postMessage({ md5: md5.digest('hex') });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
