// Reads the URL test's cases from a JSON file and writes what Node's URL and
// URLSearchParams make of them to another:
//   node url_oracle.js CASES OUT
// CASES: {"urls": [text...], "forms": [text...], "encodes": [[[name, value]...]...]}
'use strict';
const fs = require('fs');

const [casesPath, outPath] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));

const urls = cases.urls.map((text) => {
  let u;
  try {
    u = new URL(text);
  } catch (e) {
    return { failure: true };
  }
  return {
    href: u.href, protocol: u.protocol, username: u.username, password: u.password,
    hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash,
  };
});
const forms = cases.forms.map((text) => [...new URLSearchParams(text)]);
const encodes = cases.encodes.map((pairs) => new URLSearchParams(pairs).toString());

fs.writeFileSync(outPath, JSON.stringify({ urls, forms, encodes }));
