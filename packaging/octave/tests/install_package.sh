#!/usr/bin/env bash
# Installs the Octave package TARBALL into a scratch prefix from a clean
# Octave (no startup files, HOME and the package list in the scratch folder),
# then loads it in a second clean Octave and runs check_package.m there.
# Usage: install_package.sh OCTAVE_CLI TARBALL TESTS_DIR
set -euo pipefail
octave=$1 tarball=$2 tests=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trelvikf-pkg.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir -p "$HOME" "$scratch/run"
export MAKEFLAGS=${MAKEFLAGS:--j4}
q() { printf "%s" "${1//\'/\'\'}"; }  # Octave's single quotes double a quote
setup="pkg('prefix', '$(q "$scratch/pkg")', '$(q "$scratch/pkg-arch")');
       pkg('local_list', '$(q "$scratch/octave_packages")');"
cd "$scratch/run"
"$octave" --norc --quiet --no-history --eval "$setup pkg('install', '$(q "$tarball")');"
"$octave" --norc --quiet --no-history --eval \
  "$setup pkg('load', 'trelvikf'); addpath('$(q "$tests")'); check_package('$(q "$scratch/pkg")', '$(q "$scratch/pkg-arch")');"
