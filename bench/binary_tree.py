#!/usr/bin/env python3
"""Writes a repository of binary builds of a generated tree of R packages, shaped like the
dependency tree of a large real package: one top package, six levels, a few hubs that many
packages import (up to 52 of 100), binaries of 76.5 MB in all at 100 packages, most of them
110 KB to 1 MB and seven of 4 to 8 MB.

The packages hold only R code, so their builds need no compiler; their size is an
incompressible payload under inst/extdata. They are built with `R CMD INSTALL --build` (so the
DESCRIPTION's Built field names this R) and laid out as the binary package service serves its
Linux builds: OUT_DIR/src/contrib/<package>_<version>.tar.gz, under the source packages' file
names, indexed by tools::write_PACKAGES (PACKAGES, PACKAGES.gz, PACKAGES.rds, with MD5sum).
OUT_DIR/tree.json describes the tree: the top package, each package's level, imports and
size, and the packages in an order that installs each after what it imports.

The same --packages and --seed give the same tree (names, versions, imports, payload bytes).
Builds are kept in a cache folder keyed by both and by the R version and platform, so a second
call only copies (hard-links where it can) the files into OUT_DIR.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

# Changing what the generator writes must change this, so that old cached builds are not reused.
GENERATOR_VERSION = 1
LEVELS = 6
# Shares of the packages below the top one at levels 1 to 5.
LEVEL_SHARES = (0.22, 0.24, 0.22, 0.18, 0.14)
# The most-imported package is imported by this many others in a tree of REFERENCE_PACKAGES;
# the next hubs by a falling share of that.
TOP_HUB_IMPORTERS = 52
HUB_RATIO = 0.72
REFERENCE_PACKAGES = 100
MEGABYTE = 1_000_000
# At REFERENCE_PACKAGES: BIG_SHARE of them are 4 to 8 MB (6 MB on average), the others come to
# what is left of 76.5 MB. A smaller or larger tree keeps the mean sizes.
TOTAL_AT_REFERENCE = 76.5 * MEGABYTE
BIG_SHARE = 0.07
BIG_RANGE = (4 * MEGABYTE, 8 * MEGABYTE)
BIG_MEAN = 6 * MEGABYTE
SMALL_RANGE = (110_000, 1 * MEGABYTE)
SMALL_MEAN = (TOTAL_AT_REFERENCE - round(BIG_SHARE * REFERENCE_PACKAGES) * BIG_MEAN) / (
    REFERENCE_PACKAGES - round(BIG_SHARE * REFERENCE_PACKAGES))
# What a built package holds besides its payload (DESCRIPTION, NAMESPACE, the byte-compiled R
# code, help stubs), compressed; taken off the payload so that the binary comes to its size.
BUILD_OVERHEAD = 6_200
TOP_NAME = "btop"


def level_sizes(count):
    """How many of `count` packages go to each of the levels 1 to 5: largest remainders of
    LEVEL_SHARES, at least one each."""
    exact = [share * count for share in LEVEL_SHARES]
    sizes = [max(1, math.floor(value)) for value in exact]
    order = sorted(range(len(exact)), key=lambda i: exact[i] - math.floor(exact[i]), reverse=True)
    i = 0
    while sum(sizes) < count:
        sizes[order[i % len(order)]] += 1
        i += 1
    while sum(sizes) > count:
        largest = max(range(len(sizes)), key=lambda j: sizes[j])
        sizes[largest] -= 1
    return sizes


def make_tree(packages, seed):
    """The tree as a dict: name -> {"level", "version", "imports", "size"}, plus the top name."""
    if packages < LEVELS:
        raise ValueError("a tree of %d levels needs at least %d packages" % (LEVELS, LEVELS))
    rng = random.Random("binary-tree-%d-%d" % (packages, seed))
    width = max(2, len(str(packages - 1)))
    names = [TOP_NAME] + ["bt%0*d" % (width, i) for i in range(1, packages)]
    levels = {TOP_NAME: 0}
    by_level = [[TOP_NAME]]
    start = 1
    for level, size in enumerate(level_sizes(packages - 1), start=1):
        members = names[start:start + size]
        by_level.append(members)
        for name in members:
            levels[name] = level
        start += size
    imports = {name: set() for name in names}
    # Every package is imported by one at the level above, so each one's level is its longest
    # path from the top: imports only ever point to deeper levels.
    for name in by_level[1]:
        imports[TOP_NAME].add(name)
    for level in range(2, LEVELS):
        for name in by_level[level]:
            imports[rng.choice(by_level[level - 1])].add(name)

    # Hubs, at the three deepest levels, the most imported deepest.
    hub_count = max(1, round(packages / 10))
    pool = [name for level in range(3, LEVELS) for name in by_level[level]]
    hubs = sorted(rng.sample(pool, min(hub_count, len(pool))), key=lambda name: (-levels[name], name))
    scale = (packages - 1) / (REFERENCE_PACKAGES - 1)
    for rank, hub in enumerate(hubs):
        candidates = [name for name in names if levels[name] < levels[hub]]
        target = min(len(candidates), max(2, round(TOP_HUB_IMPORTERS * scale * HUB_RATIO ** rank)))
        importers = [name for name in candidates if hub in imports[name]]
        others = [name for name in candidates if hub not in imports[name]]
        rng.shuffle(others)
        for name in others[:max(0, target - len(importers))]:
            imports[name].add(hub)

    # Sizes: the big ones anywhere but the top, the rest log-uniform, each group scaled to its mean.
    big_count = int(packages * BIG_SHARE)
    big = set(rng.sample(names[1:], big_count))
    sizes = {}
    big_names = sorted(big)
    for i, name in enumerate(big_names):
        sizes[name] = BIG_RANGE[0] + (BIG_RANGE[1] - BIG_RANGE[0]) * (i + rng.random()) / big_count
    small_names = [name for name in names if name not in big]
    for name in small_names:
        sizes[name] = math.exp(rng.uniform(math.log(SMALL_RANGE[0]), math.log(SMALL_RANGE[1])))
    for group, mean in ((big_names, BIG_MEAN), (small_names, SMALL_MEAN)):
        if group:
            factor = mean * len(group) / sum(sizes[name] for name in group)
            for name in group:
                sizes[name] = round(sizes[name] * factor)

    tree = {}
    for name in names:
        tree[name] = {
            "level": levels[name],
            "version": "%d.%d.%d" % (rng.randint(0, 3), rng.randint(0, 20), rng.randint(0, 9)),
            "imports": sorted(imports[name]),
            "size": sizes[name],
        }
    return tree


def install_order(tree):
    """The packages deepest level first: everything a package imports comes before it."""
    return sorted(tree, key=lambda name: (-tree[name]["level"], name))


def write_source(tree, name, folder, seed):
    """The source folder of package `name` in `folder`."""
    entry = tree[name]
    root = os.path.join(folder, name)
    os.makedirs(os.path.join(root, "R"))
    os.makedirs(os.path.join(root, "inst", "extdata"))
    description = [
        "Package: %s" % name,
        "Type: Package",
        "Title: Generated Package %s of a Benchmark Tree" % name,
        "Version: %s" % entry["version"],
        "Author: corvel benchmarks",
        "Maintainer: corvel benchmarks <bench@example.invalid>",
        "Description: A package of a generated dependency tree, made to measure installs.",
        "License: GPL-3",
        "Encoding: UTF-8",
    ]
    if entry["imports"]:
        description.append("Imports: " + ", ".join(entry["imports"]))
    with open(os.path.join(root, "DESCRIPTION"), "w") as file:
        file.write("\n".join(description) + "\n")
    namespace = ["export(%s_value)" % name]
    namespace += ["importFrom(%s, %s_value)" % (dep, dep) for dep in entry["imports"]]
    with open(os.path.join(root, "NAMESPACE"), "w") as file:
        file.write("\n".join(namespace) + "\n")
    # Each value function calls those of its imports, so the top one's names every package.
    calls = "".join(", %s_value()" % dep for dep in entry["imports"])
    with open(os.path.join(root, "R", name + ".R"), "w") as file:
        file.write("%s_value <- function() {\n  unique(c(\"%s\"%s))\n}\n" % (name, name, calls))
        file.write("%s_payload <- function() {\n  system.file(\"extdata\", \"payload.bin\", package = \"%s\")\n}\n"
                   % (name, name))
    payload = random.Random("payload-%d-%s" % (seed, name)).randbytes(max(0, entry["size"] - BUILD_OVERHEAD))
    with open(os.path.join(root, "inst", "extdata", "payload.bin"), "wb") as file:
        file.write(payload)
    return root


def r_environment(home, library):
    env = dict(os.environ)
    env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "HOME": home, "R_LIBS": library,
                "R_LIBS_USER": os.path.join(home, "no-user-library"), "R_LIBS_SITE": ""})
    env.pop("MAKEFLAGS", None)
    return env


def build_one(name, sources, library, builds, env):
    """Builds `name` into `library` with --build; returns the built file's path."""
    work = os.path.join(builds, name)
    os.makedirs(work)
    result = subprocess.run(["R", "CMD", "INSTALL", "--build", "--no-multiarch", "-l", library,
                             os.path.join(sources, name)],
                            cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    built = [file for file in os.listdir(work) if file.endswith(".tar.gz")]
    if result.returncode != 0 or len(built) != 1:
        raise RuntimeError("R CMD INSTALL --build %s failed:\n%s" % (name, result.stdout))
    return os.path.join(work, built[0])


def build_tree(tree, seed, destination, jobs):
    """Writes the sources, builds them level by level (in parallel within a level) and lays
    out `destination`/src/contrib with the index."""
    scratch = tempfile.mkdtemp(prefix="binary-tree-build-", dir=os.path.dirname(destination))
    try:
        sources = os.path.join(scratch, "sources")
        library = os.path.join(scratch, "library")
        builds = os.path.join(scratch, "builds")
        home = os.path.join(scratch, "home")
        for folder in (sources, library, builds, home):
            os.makedirs(folder)
        for name in tree:
            write_source(tree, name, sources, seed)
        env = r_environment(home, library)
        contrib = os.path.join(destination, "src", "contrib")
        os.makedirs(contrib)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for level in range(LEVELS - 1, -1, -1):
                members = [name for name in tree if tree[name]["level"] == level]
                futures = {name: pool.submit(build_one, name, sources, library, builds, env) for name in members}
                for name, future in futures.items():
                    # The service serves a binary under the source package's file name.
                    os.replace(future.result(), os.path.join(contrib, "%s_%s.tar.gz" % (name, tree[name]["version"])))
        subprocess.run(["Rscript", "--vanilla", "-e", "invisible(tools::write_PACKAGES('.', type = 'source'))"],
                       cwd=contrib, env=env, check=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def r_identity():
    """This R's version and platform, which the builds depend on."""
    result = subprocess.run(["Rscript", "--vanilla", "-e", "cat(R.version$major, R.version$minor, R.version$platform)"],
                            check=True, capture_output=True, text=True)
    return "-".join(result.stdout.split())


def default_cache():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "corvel-bench", "binary-tree")


def cached_tree(tree, packages, seed, cache, jobs, rebuild):
    """The cache folder holding the builds of this tree, built first when missing."""
    key = "v%d-n%d-s%d-R%s" % (GENERATOR_VERSION, packages, seed, r_identity())
    folder = os.path.join(cache, key)
    if rebuild and os.path.isdir(folder):
        shutil.rmtree(folder)
    if os.path.isfile(os.path.join(folder, "tree.json")):
        return folder
    os.makedirs(cache, exist_ok=True)
    # Built beside the final place and renamed at the end, so that a build that fails or runs
    # at the same time as another never leaves a half-filled cache entry.
    staging = tempfile.mkdtemp(prefix=key + ".", dir=cache)
    try:
        build_tree(tree, seed, os.path.join(staging, "tree"), jobs)
        with open(os.path.join(staging, "tree", "tree.json"), "w") as file:
            json.dump(describe(tree, packages, seed), file, indent=1, sort_keys=True)
        try:
            os.rename(os.path.join(staging, "tree"), folder)
        except OSError:
            if not os.path.isfile(os.path.join(folder, "tree.json")):
                raise
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return folder


def describe(tree, packages, seed):
    return {"packages": packages, "seed": seed, "top": TOP_NAME, "install_order": install_order(tree), "tree": tree}


def place(cached, out_dir):
    """Copies the cached repository into `out_dir` (hard links where the file system allows),
    replacing an earlier src/contrib there."""
    contrib = os.path.join(out_dir, "src", "contrib")
    if os.path.isdir(contrib):
        shutil.rmtree(contrib)
    os.makedirs(contrib)
    cached_contrib = os.path.join(cached, "src", "contrib")
    for file in sorted(os.listdir(cached_contrib)):
        source, target = os.path.join(cached_contrib, file), os.path.join(contrib, file)
        try:
            os.link(source, target)
        except OSError:
            shutil.copyfile(source, target)
    shutil.copyfile(os.path.join(cached, "tree.json"), os.path.join(out_dir, "tree.json"))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Write OUT_DIR/src/contrib: binary builds (R CMD INSTALL --build) of a generated tree of "
                    "R packages, under the source packages' file names, with PACKAGES and PACKAGES.gz; "
                    "OUT_DIR/tree.json describes the tree. At 100 packages: one top package (%s), six levels, "
                    "hubs imported by up to 52 others, 76.5 MB of binaries." % TOP_NAME)
    parser.add_argument("out_dir", metavar="OUT_DIR", help="where to write the repository")
    parser.add_argument("--packages", type=int, default=12, metavar="N",
                        help="number of packages, at least %d (default 12, a few MB; 100 for the benchmark)" % LEVELS)
    parser.add_argument("--seed", type=int, default=1, metavar="S", help="seed of the tree (default 1)")
    parser.add_argument("--cache", metavar="DIR", default=None,
                        help="folder of cached builds (default $XDG_CACHE_HOME/corvel-bench/binary-tree, "
                             "or ~/.cache/...)")
    parser.add_argument("--rebuild", action="store_true", help="build again even when the cache has the tree")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, metavar="J",
                        help="builds run at once (default: the number of cores)")
    arguments = parser.parse_args(argv)
    if arguments.packages < LEVELS:
        parser.error("--packages must be at least %d" % LEVELS)
    if arguments.jobs < 1:
        parser.error("--jobs must be at least 1")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    tree = make_tree(arguments.packages, arguments.seed)
    try:
        cached = cached_tree(tree, arguments.packages, arguments.seed,
                             os.path.abspath(arguments.cache or default_cache()), arguments.jobs, arguments.rebuild)
    except (RuntimeError, subprocess.CalledProcessError) as error:
        print("binary_tree: %s" % error, file=sys.stderr)
        return 1
    os.makedirs(arguments.out_dir, exist_ok=True)
    place(cached, arguments.out_dir)
    contrib = os.path.join(arguments.out_dir, "src", "contrib")
    total = sum(os.path.getsize(os.path.join(contrib, file)) for file in os.listdir(contrib) if file.endswith(".tar.gz"))
    importers = {}
    for entry in tree.values():
        for dep in entry["imports"]:
            importers[dep] = importers.get(dep, 0) + 1
    hub = max(sorted(importers), key=lambda name: importers[name])
    print("%s: %d packages, %.1f MB of binaries; top package %s; %d levels; %s imported by %d"
          % (arguments.out_dir, len(tree), total / MEGABYTE, TOP_NAME,
             1 + max(entry["level"] for entry in tree.values()), hub, importers[hub]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
