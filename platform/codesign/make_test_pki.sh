#!/usr/bin/env bash
# Makes the certificates that the installer-signature tests sign with.
#   make_test_pki.sh DIR
# In DIR, each as NAME.pem (certificate) and NAME.key (private key):
#   root, other_root   self-signed roots
#   mirelta            "CN=Mirelta, Inc.", code signing, under root
#   other              "CN=Other, Inc.", code signing, under root
#   untrusted          "CN=Mirelta, Inc.", code signing, under other_root
#   no_code_signing    "CN=Mirelta, Inc.", e-mail protection only, under root
#   expired            "CN=Mirelta, Inc.", code signing, under root, 2020 only
# All but "expired" are valid from 2020 to 2045, so tests in fake time agree.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
rm -rf ca && mkdir -p ca/new
cat > ca/ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = ca/index.txt
new_certs_dir = ca/new
serial = ca/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
copy_extensions = none
[any_name]
commonName = supplied
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[mail_only]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = emailProtection
CNF
: > ca/index.txt
echo 1000 > ca/serial

# issue NAME SUBJECT ISSUER EXTENSIONS START END
issue() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
  openssl req -new -key "$1.key" -subj "$2" -out "ca/$1.csr"
  if [ "$3" = self ]; then
    openssl ca -batch -notext -config ca/ca.cnf -selfsign -keyfile "$1.key" -in "ca/$1.csr" \
      -extensions "$4" -startdate "$5" -enddate "$6" -out "$1.pem" 2>/dev/null
  else
    openssl ca -batch -notext -config ca/ca.cnf -cert "$3.pem" -keyfile "$3.key" -in "ca/$1.csr" \
      -extensions "$4" -startdate "$5" -enddate "$6" -out "$1.pem" 2>/dev/null
  fi
}
issue root "/CN=Vemba Test Root" self root 20200101000000Z 20450101000000Z
issue other_root "/CN=Other Test Root" self root 20200101000000Z 20450101000000Z
issue mirelta "/CN=Mirelta, Inc." root code_signing 20200101000000Z 20450101000000Z
issue other "/CN=Other, Inc." root code_signing 20200101000000Z 20450101000000Z
issue untrusted "/CN=Mirelta, Inc." other_root code_signing 20200101000000Z 20450101000000Z
issue no_code_signing "/CN=Mirelta, Inc." root mail_only 20200101000000Z 20450101000000Z
issue expired "/CN=Mirelta, Inc." root code_signing 20200101000000Z 20210101000000Z
