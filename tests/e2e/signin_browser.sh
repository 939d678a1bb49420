#!/bin/sh
# The "system browser" of the sign-in tests, the private home's handler for http and
# https: it notes every URL it is handed in $HOME/browser.log, walks the provider's
# authorization pages like a browser with a cookie jar and hands the callback it ends
# at to the desktop with `gio open`, which starts the client with it. With
# OSTREL_E2E_CALLBACK_FILE set it writes the callback to that file of $HOME instead.
set -eu
printf '%s\n' "$1" >> "$HOME/browser.log"
case "$1" in
  */oidc/auth\?*) ;;
  *) exit 0 ;;
esac
callback=$(node "$OSTREL_E2E_OIDC_PEER/oidc.js" walk "$1")
if [ -n "${OSTREL_E2E_CALLBACK_FILE:-}" ]; then
  printf '%s\n' "$callback" > "$HOME/$OSTREL_E2E_CALLBACK_FILE.part"
  mv "$HOME/$OSTREL_E2E_CALLBACK_FILE.part" "$HOME/$OSTREL_E2E_CALLBACK_FILE"
else
  exec gio open "$callback"
fi
