#!/usr/bin/env bash
# Builds a local CRAN-like repository of real CRAN packages for the install benchmarks.
# Debian's r-cran-* source packages carry the upstream CRAN tarballs as their .orig tarballs;
# this script fetches those with `apt-get source --download-only` (it needs deb-src lines in
# APT's sources, and network access to Debian's archive), repacks each as
# CRAN names it (<package>_<version>.tar.gz) and indexes them with tools::write_PACKAGES.
# For benchmarks only: nothing in the build or the tests runs it.
# Usage: bench/cran_from_debian.sh REPOSITORY_DIR [DEBIAN_SOURCE_NAME...]
# Without names, it fetches every package that bench_jobs.sh uses. Each comes from the release
# named by BENCH_DEBIAN_RELEASE (default bookworm); where the archive lacks that version's
# tarball (bookworm's pillar), from the newest release that APT knows, which needs a deb-src
# line for that release too (trixie). Tarballs already fetched are kept, so a second run
# fetches only what is missing.
# Where APT's own sources have no deb-src line, the script brings its own: a sources list for
# both releases and APT's lists and cache under REPOSITORY_DIR/apt, filled by an
# `apt-get update` of those alone. The system's APT configuration is not touched.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/jobs_sets.sh
source "$bench_dir/jobs_sets.sh"

(($# >= 1)) || { echo "usage: $0 REPOSITORY_DIR [DEBIAN_SOURCE_NAME...]" >&2; exit 2; }
repo=$(mkdir -p "$1" && cd "$1" && pwd)
release=${BENCH_DEBIAN_RELEASE:-bookworm}
shift
names=("$@")
if ((${#names[@]} == 0)); then
  for package in "${JOBS_ALL_PACKAGES[@]}"; do names+=("r-cran-${package,,}"); done
fi

for tool in apt-get tar Rscript; do
  command -v "$tool" >/dev/null || { echo "cran_from_debian: $tool is not installed" >&2; exit 2; }
done

contrib=$repo/src/contrib
downloads=$repo/debian
mkdir -p "$contrib" "$downloads"

apt_options=()
if ! grep -rqs '^[[:space:]]*deb-src\|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  apt_dir=$repo/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf 'deb-src http://deb.debian.org/debian %s main\n' "$release" trixie | sort -u >"$apt_dir/sources.list"
  # APT's download sandbox user could not write into a folder of the caller's.
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=$(id -un)")
  if [[ ! -f $apt_dir/updated ]]; then
    echo "no deb-src line in APT's sources: using $apt_dir/sources.list"
    apt-get "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 ||
      { echo "cran_from_debian: apt-get update failed:" >&2; cat "$apt_dir/update.log" >&2; exit 1; }
    touch "$apt_dir/updated"
  fi
fi

for name in "${names[@]}"; do
  # Each in a folder of its own: the source package may have another name (rcpp).
  mkdir -p "$downloads/$name"
  if compgen -G "$downloads/$name/*.orig.tar.*" >/dev/null; then
    echo "have $name"
  else
    echo "fetching $name"
    # The archive may lack a package's Debian part; only the upstream tarball matters here,
    # so apt-get's verdict is not, and the tarball's presence is checked instead.
    for wanted in "$name/$release" "$name"; do
      (cd "$downloads/$name" && apt-get "${apt_options[@]}" source --download-only "$wanted" >>"$downloads/$name/log" 2>&1) || true
      compgen -G "$downloads/$name/*.orig.tar.*" >/dev/null && break
    done
    compgen -G "$downloads/$name/*.orig.tar.*" >/dev/null ||
      { echo "cran_from_debian: no upstream tarball for $name:" >&2; cat "$downloads/$name/log" >&2; exit 1; }
  fi
  orig=$(compgen -G "$downloads/$name/*.orig.tar.*" | head -n1)
  unpack=$(mktemp -d "$repo/unpack.XXXXXX")
  tar -xf "$orig" -C "$unpack"
  description=$(compgen -G "$unpack/*/DESCRIPTION" | head -n1)
  [[ -n $description ]] || { echo "cran_from_debian: $orig holds no package" >&2; exit 1; }
  package=$(sed -n 's/^Package:[[:space:]]*//p' "$description")
  version=$(sed -n 's/^Version:[[:space:]]*//p' "$description")
  folder=$(basename "$(dirname "$description")")
  tarball=$contrib/${package}_$version.tar.gz
  if [[ ! -f $tarball ]]; then
    [[ $folder == "$package" ]] || mv "$unpack/$folder" "$unpack/$package"
    tar -czf "$tarball" -C "$unpack" "$package"
    echo "  -> $(basename "$tarball")"
  fi
  rm -rf "$unpack"
done

(cd "$contrib" && Rscript -e 'invisible(tools::write_PACKAGES(".", type = "source"))')
echo "repository: $repo ($(grep -c '^Package:' "$contrib/PACKAGES") packages)"
