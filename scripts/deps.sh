#!/bin/sh
# Install the Debian packages the build and the tests need (perl-doc for
# perldoc and respeval --help).  As root the missing ones are installed;
# otherwise the apt-get line is printed.
set -e
# The last line: what make deb needs to build and check the Debian packages,
# and cpanminus, which installs the CPAN distribution.
PKGS="g++ make cmake pkgconf perl perl-doc libgtest-dev libbenchmark-dev zlib1g-dev libpugixml-dev libexpat1-dev nlohmann-json3-dev libmseed-dev libfftw3-dev python3-numpy gnuplot-nox
      binutils dpkg-dev debhelper lintian cpanminus"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q $missing
else
    echo "missing Debian packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
fi
