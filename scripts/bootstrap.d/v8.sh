#!/usr/bin/env bash
# V8 10.2 for the plug-in host: Debian's libnode108 with the headers of
# libnode-dev at the same version. Where Debian's nodejs is (or can be) the
# system's, both are installed with apt-get; where nodejs comes from elsewhere
# (its headers are V8 11.3 and it conflicts with libnode-dev), both .deb files
# are unpacked into a git-ignored prefix in the checkout instead.
# Idempotent and silent when done.
set -euo pipefail
cd "$(dirname "$0")/../.."

prefix=.libnode
runtime_libs=(libicu72 libuv1 libc-ares2 libnghttp2-14 libbrotli1)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

node_version=$(dpkg-query -W -f='${Version}' nodejs 2>/dev/null || true)
foreign_node=0
if [ -n "$node_version" ] && [[ "$node_version" != *dfsg* ]]; then foreign_node=1; fi

if [ "$foreign_node" -eq 0 ]; then
  if ! installed libnode108 || ! installed libnode-dev; then
    echo "bootstrap: installing libnode108 libnode-dev"
    $sudo apt-get update -qq >/dev/null
    $sudo apt-get install -y -qq --no-install-recommends libnode108 libnode-dev >/dev/null
  fi
  rm -rf "$prefix"
  exit 0
fi

missing=()
for p in "${runtime_libs[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

want=$(apt-cache policy libnode108 2>/dev/null | awk '/Candidate:/ {print $2}')
if [ -z "$want" ] || [ "$want" = "(none)" ]; then
  $sudo apt-get update -qq >/dev/null
  want=$(apt-cache policy libnode108 | awk '/Candidate:/ {print $2}')
fi
if [ -f "$prefix/.version" ] && [ "$(cat "$prefix/.version")" = "$want" ]; then exit 0; fi

echo "bootstrap: unpacking libnode108 and libnode-dev $want into $prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root apt drops to its own user, which cannot write into our temp folder.
apt_opts=()
[ "$(id -u)" -ne 0 ] || apt_opts=(-o APT::Sandbox::User=root)
(cd "$work" && apt-get download -qq "${apt_opts[@]}" "libnode108=$want" "libnode-dev=$want" >/dev/null)
rm -rf "$prefix"
mkdir -p "$prefix"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$prefix"; done
echo "$want" >"$prefix/.version"
