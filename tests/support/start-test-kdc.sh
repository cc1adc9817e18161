#!/usr/bin/env bash
# Sets up a throwaway Kerberos realm in DIR and starts its KDC on loopback:
#   realm CORP.TEST, user jsmith@CORP.TEST, service HOST/localhost@CORP.TEST
#   DIR/krb5.conf, DIR/kdc.conf   configuration (KRB5_CONFIG, KRB5_KDC_PROFILE)
#   DIR/service.keytab            the service's keys (KRB5_KTNAME)
#   DIR/ccache                    the user's tickets (KRB5CCNAME)
#   DIR/krb5kdc.pid               the KDC's process, to end with SIGTERM when done
# The KDC ends by itself after ten minutes in case nobody stops it.
# Exit status 77: the Kerberos tools are missing; any other failure is 1.
set -euo pipefail

dir=${1:?usage: $0 DIR}
realm=CORP.TEST
cd "$dir"

for tool in kdb5_util kadmin.local krb5kdc kinit timeout; do
  if ! PATH=$PATH:/usr/sbin:/sbin command -v "$tool" >/dev/null; then
    echo "$tool not found (install krb5-kdc, krb5-admin-server and krb5-user)" >&2
    exit 77
  fi
done
export PATH=$PATH:/usr/sbin:/sbin

export KRB5_CONFIG=$dir/krb5.conf
export KRB5_KDC_PROFILE=$dir/kdc.conf
export KRB5CCNAME=FILE:$dir/ccache
export KRB5RCACHEDIR=$dir

write_config() {
  local port=$1
  cat >"$dir/krb5.conf" <<CONF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
[realms]
  $realm = {
    kdc = 127.0.0.1:$port
  }
[domain_realm]
  localhost = $realm
CONF
  cat >"$dir/kdc.conf" <<CONF
[kdcdefaults]
  kdc_listen = 127.0.0.1:$port
  kdc_tcp_listen = 127.0.0.1:$port
[realms]
  $realm = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
    max_life = 1h
  }
[logging]
  kdc = FILE:$dir/kdc.log
CONF
}

# The database does not depend on the port.
write_config 88
: >"$dir/kadm5.acl"
kdb5_util create -s -r "$realm" -P "$(head -c 24 /dev/urandom | base64)" >/dev/null 2>"$dir/setup.log"
kadmin.local -r "$realm" -q "addprinc -randkey jsmith" >>"$dir/setup.log" 2>&1
kadmin.local -r "$realm" -q "addprinc -randkey HOST/localhost" >>"$dir/setup.log" 2>&1
kadmin.local -r "$realm" -q "ktadd -k $dir/service.keytab HOST/localhost" >>"$dir/setup.log" 2>&1
kadmin.local -r "$realm" -q "ktadd -k $dir/client.keytab jsmith" >>"$dir/setup.log" 2>&1

# A free port is taken by trying: a KDC that cannot bind ends at once. Ports
# above the kernel's ephemeral range, away from those the test programs hold.
for attempt in 1 2 3 4 5; do
  port=$((61000 + RANDOM % 4000))
  write_config "$port"
  rm -f "$dir/krb5kdc.pid"
  timeout 600 krb5kdc -n -r "$realm" -P "$dir/krb5kdc.pid" >>"$dir/kdc.out" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 1 50); do
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    if [ -s "$dir/krb5kdc.pid" ] &&
      kinit -k -t "$dir/client.keytab" "jsmith@$realm" >>"$dir/setup.log" 2>&1; then
      exit 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
echo "the KDC did not start; see $dir/kdc.out and $dir/kdc.log" >&2
exit 1
