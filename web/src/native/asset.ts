// Local media through the asset scheme: every path segment percent-encoded, so a "#" or
// "?" in a file name stays part of the path.
export function assetUrl(path: string): string {
  return 'asset://localhost' + path.split('/').map(encodeURIComponent).join('/');
}
