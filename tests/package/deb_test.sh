#!/usr/bin/env bash
# Builds the Debian package from the finished build and checks it as dpkg sees it:
# its control fields (with dependencies computed from the executable and its modules),
# its files, its desktop entry and AppStream metadata, and Debian's policy (lintian).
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
grep -Eq '^ Maintainer: .+ <[^@ ]+@[^@ ]+\.[a-z]+>$' <<< "$info" || { echo "no e-mail address in Maintainer"; exit 1; }
grep -Eq '^ Depends: .*libwebkit2gtk-4\.1-0' <<< "$info" || { echo "no computed dependency on WebKitGTK"; exit 1; }
grep -Eq '^ Depends: .*libgtk-3-0' <<< "$info" || { echo "no computed dependency on GTK"; exit 1; }
grep -Eq '^ Depends: .*libcurl' <<< "$info" || { echo "no computed dependency of the HTTP module"; exit 1; }
grep -Eq '^ Depends: .*libavformat' <<< "$info" || { echo "no computed dependency of the decoder module"; exit 1; }
# Opened or run only by features, so recommended: the tray's indicator library and pactl.
grep -Eq '^ Recommends: .*libayatana-appindicator3-1' <<< "$info" || { echo "the tray's library is not recommended"; exit 1; }
grep -Eq '^ Recommends: .*pulseaudio-utils' <<< "$info" || { echo "pactl's package is not recommended"; exit 1; }
files=$(dpkg-deb -c "$deb")
echo "$files"
expected=(./usr/bin/ostrel-client ./usr/lib/ostrel-client/modules/ostrel-http.so ./usr/lib/ostrel-client/modules/ostrel-decoder.so
  ./usr/share/applications/app.ostrel.client.desktop ./usr/share/metainfo/app.ostrel.client.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/app.ostrel.client.svg
  ./usr/share/doc/ostrel-client/copyright ./usr/share/doc/ostrel-client/changelog.gz
  ./usr/share/man/man1/ostrel-client.1.gz)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/app.ostrel.client.png")
done
for f in "${expected[@]}"; do
  grep -q " $f\$" <<< "$files" || { echo "missing $f"; exit 1; }
done
dpkg-deb -x "$deb" "$out/root"
for size in 16 24 32 48 64 128 256 512; do
  identify -format '%wx%h\n' "$out/root/usr/share/icons/hicolor/${size}x${size}/apps/app.ostrel.client.png" |
    grep -qx "${size}x${size}" || { echo "the ${size}x${size} icon is not that size"; exit 1; }
done
xmllint --noout "$out/root/usr/share/icons/hicolor/scalable/apps/app.ostrel.client.svg"

entry="$out/root/usr/share/applications/app.ostrel.client.desktop"
cat "$entry"
desktop-file-validate "$entry"
grep -qx 'Exec=ostrel-client %u' "$entry"
grep -qx 'MimeType=x-scheme-handler/ostrel;' "$entry"
grep -qx 'Icon=app.ostrel.client' "$entry"
grep -qx 'StartupWMClass=app.ostrel.client' "$entry"
grep -qx 'Categories=Office;' "$entry"
# The 13 languages of the web application: the default (en-US) and twelve more.
for key in Comment Keywords; do
  for locale in "" de es fr it ja ko pl pt tr zh_CN zh_HK zh_TW; do
    name=$key${locale:+[$locale]}
    awk -F= -v key="$name" '$1 == key && $2 != "" { found = 1 } END { exit !found }' "$entry" || { echo "no $name"; exit 1; }
  done
done

appstreamcli validate --no-net --explain "$out/root/usr/share/metainfo/app.ostrel.client.metainfo.xml"
# Errors and warnings fail, and so does a binary linked without read-only relocations
# bound at start. (Lintian's note on fortified functions is no proof either way: code
# whose buffers have no size known when compiled keeps the plain calls.)
report=$(lintian --fail-on error,warning --display-info "$deb") || { echo "$report"; exit 1; }
echo "$report"
if grep -Eq ' hardening-no-(relro|bindnow|pie) ' <<< "$report"; then echo "built without the hardening flags"; exit 1; fi
