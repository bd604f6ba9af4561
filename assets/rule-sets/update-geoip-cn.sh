#!/bin/sh
# Derives geoip-cn.txt, the China address ranges, from the legacy GeoIP country databases of Debian's
# geoip-database package with our own reader of that format. Run after building srs-compile:
#   cmake --build build --target srs-compile && assets/rule-sets/update-geoip-cn.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
compiler=${SRS_COMPILE:-$here/../../build/bin/srs-compile}
databases="/usr/share/GeoIP/GeoIP.dat /usr/share/GeoIP/GeoIPv6.dat"
version=$(dpkg-query -W -f='${Version}' geoip-database)

{
    echo "# China address ranges (IPv4 and IPv6), derived with \"srs-compile --geoip CN\" from the legacy"
    echo "# GeoIP country databases of Debian's geoip-database $version."
    echo "# This product includes GeoLite data created by MaxMind, available from http://maxmind.com/"
    echo "# Copyright 2007-2015 MaxMind LLC; the data's licence is in GEOIP-LICENSE beside this file."
    echo "# Regenerate with update-geoip-cn.sh."
    # shellcheck disable=SC2086
    "$compiler" --geoip CN $databases
} >"$here/geoip-cn.txt.tmp"
mv "$here/geoip-cn.txt.tmp" "$here/geoip-cn.txt"
echo "geoip-cn.txt: $(grep -c '^ip_cidr' "$here/geoip-cn.txt") prefixes"
