#!/bin/sh
# Derives geoip-cn.txt, the China address ranges, from the country files of Debian's tor-geoipdb package
# (the IPFire Location database, refreshed with Tor's releases) with our own reader of that format. Run
# after building srs-compile:
#   cmake --build build --target srs-compile && assets/rule-sets/update-geoip-cn.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
compiler=${SRS_COMPILE:-$here/../../build/bin/srs-compile}
files="/usr/share/tor/geoip /usr/share/tor/geoip6"
version=$(dpkg-query -W -f='${Version}' tor-geoipdb)
generated=$(sed -n 's/^# Generated: *//p' /usr/share/tor/geoip | head -n 1)

{
    echo "# China address ranges (IPv4 and IPv6), derived with \"srs-compile --geoip CN\" from the country"
    echo "# files of Debian's tor-geoipdb $version: the IPFire Location database, generated $generated."
    echo "# Licence CC BY-SA 4.0 (GEOIP-LICENSE beside this file), as is this adaptation."
    echo "# Regenerate with update-geoip-cn.sh."
    # shellcheck disable=SC2086
    "$compiler" --geoip CN $files
} >"$here/geoip-cn.txt.tmp"
mv "$here/geoip-cn.txt.tmp" "$here/geoip-cn.txt"
echo "geoip-cn.txt: $(grep -c '^ip_cidr' "$here/geoip-cn.txt") prefixes"
