#!/usr/bin/env bash
# zkobd, a J2534 application, loads libJ2534zk.so by path, then as registered in the settings
# (FUNCTION_LIB), and reads the VIN from a zksim of its own each time: the driver finds it
# through a settings file of the test's own.
#   usage: zkobd_test.sh ZKSIM ZKOBD LIBRARY ADDRESS
set -uo pipefail
zksim=$1 zkobd=$2 library=$3 address=$4
expected_vin=1ZKSM5AE0RA123456

work=$(mktemp -d)
sim= obd=
cleanup() {
  [[ -n $obd ]] && { kill -KILL -- "-$obd" && wait "$obd"; } 2>/dev/null
  [[ -n $sim ]] && kill -TERM -- "-$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Each program runs in a process group of its own (setsid), stopped with its group on the way
# out. A signal ends the script through its EXIT trap (the programs run in the background, so a
# signal does not wait for them); SIGKILL of the script ends them through the parent-death signal.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
  echo "zkobd_test: $*" >&2
  exit 1
}

setsid setpriv --pdeathsig KILL -- "$zksim" --listen "$address" >"$work/zksim.out" 2>&1 &
sim=$!
for _ in $(seq 200); do
  grep -q "listening" "$work/zksim.out" && break
  kill -0 "$sim" 2>/dev/null || fail "zksim did not start: $(cat "$work/zksim.out")"
  sleep 0.05
done
grep -q "listening" "$work/zksim.out" || fail "zksim did not report that it listens"

printf '{"NAME": "Zentrik", "DeviceIp": "%s", "Debug": 0, "FUNCTION_LIB": "%s"}\n' \
  "$address" "$library" >"$work/zentrik.json"
for how in "by path" registered; do
  args=("$library")
  [[ $how == registered ]] && args=()
  ZENTRIK_PASSTHRU_CONFIG=$work/zentrik.json setsid setpriv --pdeathsig KILL -- "$zkobd" \
    "${args[@]}" >"$work/zkobd.out" 2>&1 &
  obd=$!
  wait "$obd"
  status=$?
  obd=
  cat "$work/zkobd.out"
  ((status == 0)) || fail "zkobd ($how) exited with $status"
  grep -qx "loaded $library" "$work/zkobd.out" || fail "zkobd ($how) did not load $library"
  grep -qx "VIN: $expected_vin" "$work/zkobd.out" || fail "zkobd ($how): no VIN: $expected_vin"
done
echo "zkobd_test: passed"
