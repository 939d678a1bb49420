#!/usr/bin/env bash
# Builds the Debian package from the finished build and checks it as dpkg sees it:
# its control fields (with dependencies computed from the executable and its modules),
# its files, and its desktop entry.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
timeout 600 cpack --config "$build/CPackConfig.cmake" -B "$out" > "$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/ostrel-client_1.0.0_*.deb)
info=$(dpkg-deb -I "$deb")
echo "$info"
grep -q '^ Package: ostrel-client$' <<< "$info"
grep -q '^ Version: 1.0.0$' <<< "$info"
grep -Eq '^ Depends: .*libwebkit2gtk-4\.1-0' <<< "$info" || { echo "no computed dependency on WebKitGTK"; exit 1; }
grep -Eq '^ Depends: .*libgtk-3-0' <<< "$info" || { echo "no computed dependency on GTK"; exit 1; }
grep -Eq '^ Depends: .*libcurl' <<< "$info" || { echo "no computed dependency of the HTTP module"; exit 1; }
grep -Eq '^ Depends: .*libavformat' <<< "$info" || { echo "no computed dependency of the decoder module"; exit 1; }
files=$(dpkg-deb -c "$deb")
echo "$files"
for f in ./usr/bin/ostrel-client ./usr/lib/ostrel-client/ostrel-http.so ./usr/lib/ostrel-client/ostrel-decoder.so \
         ./usr/share/applications/app.ostrel.client.desktop \
         ./usr/share/icons/hicolor/32x32/apps/ostrel-client.png ./usr/share/icons/hicolor/128x128/apps/ostrel-client.png \
         ./usr/share/icons/hicolor/256x256/apps/ostrel-client.png; do
  grep -q " $f\$" <<< "$files" || { echo "missing $f"; exit 1; }
done
dpkg-deb -x "$deb" "$out/root"
entry="$out/root/usr/share/applications/app.ostrel.client.desktop"
desktop-file-validate "$entry"
grep -qx 'Exec=ostrel-client %u' "$entry"
grep -qx 'MimeType=x-scheme-handler/ostrel;' "$entry"
