#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the server need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libssl-dev zlib1g-dev libboost-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libpugixml-dev oathtool
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user gss-ntlmssp
  libzip-dev libqrencode-dev libpng-dev
  libcurl4-openssl-dev python3-aiosmtpd python3-cbor2 libfido2-dev libcbor-dev
  rsyslog mold openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
