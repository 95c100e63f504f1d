#!/usr/bin/env bash
# The test CA: certificates for the network tests, made with openssl in a folder of the test's
# own. One implementation for the C++ tests (ner-lib/portable/tests/support/test_ca.h) and the
# shell tests.
#
#   test-ca.sh init <folder>
#       a root ("Korvelan Test Root"), an intermediate issued by it, another root no one trusts;
#       <folder>/trust.pem holds the root and the intermediate (what a client trusts).
#   test-ca.sh issue <folder> <name> [--dns NAME]... [--ip ADDRESS]... [--cn NAME]
#                    [--issuer intermediate|root|untrusted|self] [--rsa] [--from DAYS] [--to DAYS]
#       <folder>/<name>.pem and <name>.key (EC P-256, or RSA 2048 with --rsa), valid from DAYS
#       (default -1) to DAYS (default 30) days from now; <name>.chain.pem (the leaf and the
#       intermediate that issued it) and <name>.bundle.pem (the leaf and its key). The common
#       name is --cn, else the first DNS name, else the name. A DNS name may be a wildcard
#       ("*.s3.localhost") for the host-style names of the cloud fakes.
set -euo pipefail

die() { echo "test-ca.sh: $*" >&2; exit 2; }
date_in() { date -u -d "@$(($(date +%s) + $1 * 86400))" +%Y%m%d%H%M%SZ; }
new_key() {
  if [ "$2" = rsa ]; then openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null
  else openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; fi
}

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || die "usage: test-ca.sh init|issue <folder> ..."
dir=$(readlink -f "$dir")
cnf="$dir/ca.cnf"

sign() { # <name> <issuer> <section> <extfile> <from> <to>
  local issuer_args
  if [ "$2" = "$1" ]; then issuer_args=(-selfsign -keyfile "$dir/$1.key")
  else issuer_args=(-cert "$dir/$2.pem" -keyfile "$dir/$2.key"); fi
  openssl ca -config "$cnf" -batch -notext -in "$dir/$1.csr" -out "$dir/$1.pem" -extensions "$3" -extfile "$4" \
    -startdate "$(date_in "$5")" -enddate "$(date_in "$6")" "${issuer_args[@]}" >/dev/null 2>"$dir/$1.err" \
    || { cat "$dir/$1.err" >&2; die "cannot sign $1"; }
}

case "$cmd" in
init)
  mkdir -p "$dir"
  cat >"$cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unnamed
[ v3_root ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ v3_intermediate ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
  : >"$dir/index.txt"
  echo 1000 >"$dir/serial"
  for root in "root:Korvelan Test Root" "untrusted:Korvelan Untrusted Root"; do
    name=${root%%:*}
    new_key "$dir/$name.key" ec
    openssl req -config "$cnf" -x509 -new -key "$dir/$name.key" -subj "/CN=${root#*:}" -days 3650 \
      -extensions v3_root -out "$dir/$name.pem" 2>/dev/null || die "cannot make $name"
  done
  new_key "$dir/intermediate.key" ec
  openssl req -config "$cnf" -new -key "$dir/intermediate.key" -subj "/CN=Korvelan Test Intermediate" \
    -out "$dir/intermediate.csr" 2>/dev/null || die "cannot make the intermediate's request"
  sign intermediate root v3_intermediate "$cnf" -3650 3650
  cat "$dir/root.pem" "$dir/intermediate.pem" >"$dir/trust.pem"
  ;;
issue)
  name=${3:-}; [ -n "$name" ] || die "issue needs a name"
  shift 3
  names=(); cn=""; first=""; issuer=intermediate; kind=ec; from=-1; to=30
  while [ $# -gt 0 ]; do
    case "$1" in
      --dns) names+=("DNS:$2"); [ -n "$first" ] || first=$2; shift 2 ;;
      --ip) names+=("IP:$2"); shift 2 ;;
      --cn) cn=$2; shift 2 ;;
      --issuer) issuer=$2; shift 2 ;;
      --rsa) kind=rsa; shift ;;
      --from) from=$2; shift 2 ;;
      --to) to=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -n "$cn" ] || cn=${first:-$name}
  ext="$dir/$name.ext"
  {
    echo "[ leaf ]"
    echo "basicConstraints = CA:FALSE"
    echo "keyUsage = critical,digitalSignature,keyEncipherment"
    echo "extendedKeyUsage = serverAuth,clientAuth"
    if [ ${#names[@]} -gt 0 ]; then (IFS=,; echo "subjectAltName = ${names[*]}"); fi
  } >"$ext"
  new_key "$dir/$name.key" "$kind"
  openssl req -config "$cnf" -new -key "$dir/$name.key" -subj "/CN=$cn" -out "$dir/$name.csr" 2>/dev/null \
    || die "cannot make the request of $name"
  [ "$issuer" = self ] && issuer=$name
  sign "$name" "$issuer" leaf "$ext" "$from" "$to"
  if [ "$issuer" = intermediate ]; then cat "$dir/$name.pem" "$dir/intermediate.pem" >"$dir/$name.chain.pem"
  else cp "$dir/$name.pem" "$dir/$name.chain.pem"; fi
  cat "$dir/$name.pem" "$dir/$name.key" >"$dir/$name.bundle.pem"
  ;;
*) die "unknown command $cmd" ;;
esac
