#!/usr/bin/env bash
# Starts a throwaway directory server with a small Active Directory-like
# schema in DIR, on loopback only:
#   start-test-slapd.sh DIR CA-CERT CA-KEY DATA.ldif [KEYTAB]
#   DIR/ports        "LDAPS-port LDAP-port": LDAPS with a certificate for
#                    127.0.0.1 that the CA issues here; plain LDAP for SASL
#                    GSSAPI with a security layer, using KEYTAB's ldap/localhost
#                    key
#   DIR/ldapi        the local socket where CN=admin,DC=corp,DC=test binds
#                    with the password "admin-secret" for changes
#   CN=reader,CN=Users,DC=corp,DC=test binds with "reader-secret" (under
#                    the server's limits, unlike the administrator)
#   DIR/slapd.pid    the server's process, to end with SIGTERM when done
# DATA.ldif is loaded before the start. The server ends by itself after ten
# minutes in case nobody stops it.
# Exit status 77: the directory server's tools are missing; other failures 1.
set -euo pipefail

dir=${1:?usage: $0 DIR CA-CERT CA-KEY DATA [KEYTAB]}
ca=$2
ca_key=$3
data=$4
keytab=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
export PATH=$PATH:/usr/sbin:/sbin

for tool in slapd slapadd ldapsearch ldapmodify openssl timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found (install slapd and ldap-utils)" >&2
    exit 77
  fi
done

mkdir -p "$dir/db"
# The client library checks "localhost" against the machine's own name, so
# the server is reached by its address.
cert=$dir/server.crt
key=$dir/server.key
openssl req -new -newkey rsa:2048 -nodes -keyout "$key" -subj /CN=localhost \
  -out "$dir/server.csr" 2>"$dir/openssl.log"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$dir/san.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$ca" -CAkey "$ca_key" -set_serial "0x$(openssl rand -hex 8)" \
  -days 1 -extfile "$dir/san.ext" -out "$cert" 2>>"$dir/openssl.log"
cat >"$dir/rootdse.ldif" <<'LDIF'
dn:
defaultNamingContext: DC=corp,DC=test
configurationNamingContext: CN=Configuration,DC=corp,DC=test
LDIF

write_config() {
  cat >"$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include $here/ad_test.schema
pidfile $dir/slapd.own.pid
argsfile $dir/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
rootDSE $dir/rootdse.ldif
TLSCACertificateFile $ca
TLSCertificateFile $cert
TLSCertificateKeyFile $key
sasl-host localhost
sasl-realm CORP.TEST
sasl-secprops noanonymous,noplain
database mdb
suffix "DC=corp,DC=test"
rootdn "CN=admin,DC=corp,DC=test"
rootpw admin-secret
directory $dir/db
maxsize 1073741824
index objectGUID,sAMAccountName,userPrincipalName,cn eq
access to attrs=userPassword by anonymous auth by * none
access to * by * read
# An unpaged search stops at 1000 entries, as Active Directory's does.
limits * size.soft=1000 size.hard=1000 size.pr=unlimited size.prtotal=unlimited
CONF
}

write_config
slapadd -q -f "$dir/slapd.conf" -l "$data" >"$dir/slapadd.log" 2>&1 ||
  { cat "$dir/slapadd.log" >&2; exit 1; }

if [ -n "$keytab" ]; then
  export KRB5_KTNAME=FILE:$keytab
fi
socket=$dir/ldapi
encoded=$(printf '%s' "$socket" | sed 's#/#%2F#g')
# Ports above the kernel's ephemeral range, away from those the test
# programs hold.
for attempt in 1 2 3 4 5; do
  tls_port=$((61000 + RANDOM % 4000))
  plain_port=$((tls_port + 1))
  rm -f "$dir/slapd.pid"
  timeout 600 slapd -d "${SLAPD_DEBUG:-0}" -f "$dir/slapd.conf" \
    -h "ldaps://127.0.0.1:$tls_port/ ldap://127.0.0.1:$plain_port/ ldapi://$encoded" \
    >>"$dir/slapd.out" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    if ldapsearch -x -H "ldapi://$encoded" -b "" -s base >/dev/null 2>&1; then
      echo "$tls_port $plain_port" >"$dir/ports"
      echo "$pid" >"$dir/slapd.pid"
      exit 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
echo "slapd did not start; see $dir/slapd.out" >&2
exit 1
