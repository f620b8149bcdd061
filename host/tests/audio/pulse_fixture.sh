#!/bin/sh
# The PulseAudio server of the audio tests: a private daemon with two null sinks and two
# pipe sources, reachable at unix:DIR/pa.sock.
#   pulse_fixture.sh start DIR   starts it (DIR is made afresh)
#   pulse_fixture.sh stop DIR    stops it by its pid and removes DIR
# Without pulseaudio the start succeeds and the tests that need the server skip, unless
# LUMERAY_REQUIRE_PULSE=1, which makes a failed start fail.
set -u
cmd=$1
dir=$2

give_up() {
  echo "pulse fixture: $1" >&2
  if [ "${LUMERAY_REQUIRE_PULSE:-}" = 1 ]; then exit 1; fi
  exit 0
}

case "$cmd" in
start)
  if [ -f "$dir/pid" ]; then kill "$(cat "$dir/pid")" 2>/dev/null; fi
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/run"
  command -v pulseaudio >/dev/null 2>&1 || give_up "pulseaudio is not installed; the capture tests skip"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" \
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
      -L "module-native-protocol-unix socket=$dir/pa.sock auth-anonymous=1" \
      -L "module-null-sink sink_name=sorvanta_test_out rate=48000 channels=2" \
      -L "module-null-sink sink_name=sorvanta_test_out2 rate=48000 channels=2" \
      -L "module-pipe-source source_name=sorvanta_test_mic file=$dir/mic.fifo format=s16le rate=48000 channels=2" \
      -L "module-pipe-source source_name=sorvanta_test_u8 file=$dir/u8.fifo format=u8 rate=8000 channels=1" \
      </dev/null >"$dir/pa.log" 2>&1 &
  echo $! >"$dir/pid"
  export PULSE_SERVER="unix:$dir/pa.sock"
  tries=0
  until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      kill "$(cat "$dir/pid")" 2>/dev/null
      rm -f "$dir/pid" "$dir/pa.sock"
      cat "$dir/pa.log" >&2
      give_up "the PulseAudio server did not start"
    fi
    sleep 0.1
  done
  pactl set-default-sink sorvanta_test_out && pactl set-default-source sorvanta_test_mic ||
    give_up "could not set the default devices"
  ;;
stop)
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
  ;;
esac
exit 0
