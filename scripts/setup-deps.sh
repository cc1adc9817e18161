#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs. Safe to run again:
# packages already present are left alone.
#   scripts/setup-deps.sh --run   what building and running the server and the
#                                 console need (scripts/run-server.sh)
#   scripts/setup-deps.sh         that and the test peers: the directory and
#                                 Kerberos servers, Chromium, wrk, the
#                                 fuzzing compiler and the npm peers
#                                 (scripts/test.sh)
set -euo pipefail

run_only=0
case "${1:-}" in
  --run) run_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# Building the release configuration (the test framework's packages too: the
# benchmarks are part of it) and running the programs.
packages=(
  build-essential cmake ninja-build pkg-config git mold
  libssl-dev zlib1g-dev libdeflate-dev libboost-dev libjemalloc-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libpugixml-dev libicu-dev
  libkrb5-dev gss-ntlmssp
  libzip-dev libqrencode-dev libpng-dev
  libcurl4-openssl-dev libfido2-dev libcbor-dev
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit libpq-dev
  qt6-base-dev adwaita-icon-theme openssl rsyslog
)
if ((!run_only)); then
  packages+=(
    clang libclang-rt-14-dev clang-format oathtool zstd
    krb5-kdc krb5-admin-server krb5-user
    curl python3-aiosmtpd python3-cbor2 python3-cryptography
    chromium python3-websocket wrk
    slapd ldap-utils xvfb xauth zbar-tools postgresql
  )
  # Node.js runs the npm peers of the tests; a node and npm already on the
  # path (of whatever origin) are kept.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ((run_only)); then
  exit 0
fi

# The directory tests start their own slapd on loopback; the system's service
# the package starts (or would start) stays off.
if command -v systemctl >/dev/null && systemctl is-enabled slapd >/dev/null 2>&1; then
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} systemctl disable --now slapd >/dev/null 2>&1 || true
elif [ -x /etc/init.d/slapd ]; then
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} /etc/init.d/slapd stop >/dev/null 2>&1 || true
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} update-rc.d slapd disable >/dev/null 2>&1 || true
fi

# The durable-change benchmark starts a throwaway PostgreSQL cluster of its
# own; the system's cluster the package starts stays off.
if command -v systemctl >/dev/null && systemctl is-enabled postgresql >/dev/null 2>&1; then
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} systemctl disable --now postgresql >/dev/null 2>&1 || true
elif [ -x /etc/init.d/postgresql ]; then
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} /etc/init.d/postgresql stop >/dev/null 2>&1 || true
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} update-rc.d postgresql disable >/dev/null 2>&1 || true
fi

# The npm peers of the tests (the OpenID Connect provider and token forger,
# the SCIM validator) at the versions of their committed package-lock.json,
# installed again only when the lock file changed.
root="$(cd "$(dirname "$0")/.." && pwd)"
for peer in "$root/tests/support/oidc_peer" "$root/tests/scim_validator"; do
  if [ ! -f "$peer/node_modules/.package-lock.json" ] ||
     [ "$peer/package-lock.json" -nt "$peer/node_modules/.package-lock.json" ]; then
    (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
