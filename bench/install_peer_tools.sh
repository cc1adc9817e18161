#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are missing, for the
# benchmark peer scripts; nginx's own service is kept off, as the benchmarks
# start nginx themselves with a configuration of their own.
# Usage: bench/install_peer_tools.sh package...
set -euo pipefail

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [[ " $* " == *" nginx "* ]]; then
  if command -v systemctl >/dev/null && systemctl is-active nginx >/dev/null 2>&1; then
    systemctl disable --now nginx >/dev/null 2>&1 || true
  elif [ -x /etc/init.d/nginx ]; then
    /etc/init.d/nginx stop >/dev/null 2>&1 || true
  fi
fi
