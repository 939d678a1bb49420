// Local media through the asset scheme: every path segment percent-encoded, so a "#" or
// "?" in a file name stays part of the path.
function encodedPath(path: string): string {
  return path.split('/').map(encodeURIComponent).join('/');
}

export function assetUrl(path: string): string {
  return 'asset://localhost' + encodedPath(path);
}

// The same file for an audio element: the web view's player cannot read a custom
// scheme, so the host serves the asset scope to it on loopback.
export function mediaUrl(path: string): string {
  const base = window.__OSTREL__?.media;
  return base ? base + encodedPath(path) : assetUrl(path);
}
