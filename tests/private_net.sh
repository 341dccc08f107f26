#!/bin/sh
# Runs a command in a network namespace of its own, with only its loopback interface up, so that
# fixed addresses (zkupdater -local's 127.0.0.1:42602, the adapter's ports) belong to this
# command alone: two test runs side by side, or a program of someone else's on the same address,
# never meet it. Needs root (CI) or unprivileged user namespaces (unshare -r); without either it
# says so and runs the command on the machine's own loopback.
#   usage: private_net.sh COMMAND [ARGS...]
up='ip link set lo up && exec "$@"'
if unshare -n true 2>/dev/null; then
  exec unshare -n -- sh -c "$up" sh "$@"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn -- sh -c "$up" sh "$@"
fi
echo "private_net: no network namespace can be made here; running on the machine's loopback" >&2
exec "$@"
