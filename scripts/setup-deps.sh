#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the server need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libssl-dev zlib1g-dev libdeflate-dev libboost-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libpugixml-dev oathtool
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user gss-ntlmssp
  libzip-dev libqrencode-dev libpng-dev
  libcurl4-openssl-dev curl python3-aiosmtpd python3-cbor2 python3-cryptography libfido2-dev libcbor-dev
  chromium python3-websocket
  rsyslog mold openssl wrk
  libldap-dev libsasl2-dev slapd ldap-utils libsasl2-modules-gssapi-mit
  qt6-base-dev adwaita-icon-theme xvfb xauth zbar-tools
)

# Node.js runs the npm peers of the tests; a node and npm already on the
# path (of whatever origin) are kept.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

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

# The directory tests start their own slapd on loopback; the system's service
# the package starts (or would start) stays off.
if command -v systemctl >/dev/null && systemctl is-enabled slapd >/dev/null 2>&1; then
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} systemctl disable --now slapd >/dev/null 2>&1 || true
elif [ -x /etc/init.d/slapd ]; then
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} /etc/init.d/slapd stop >/dev/null 2>&1 || true
  ${sudo_cmd[@]+"${sudo_cmd[@]}"} update-rc.d slapd disable >/dev/null 2>&1 || true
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
