#!/bin/sh
# The "build" that the whole-program tests' mirror serves as the managed ffmpeg: it
# answers the version probe itself and hands every other run to Debian's ffmpeg.
if [ "$1" = -version ]; then
  echo 'ffmpeg version 9.0.2-mirror Copyright (c) the whole-program tests'
  exit 0
fi
exec /usr/bin/ffmpeg "$@"
