#!/bin/sh
# Wall time of `corvel --country` against a plain `corvel`, to see that choosing a mirror
# costs one start of R and nothing more. R lists its mirrors for real; the install itself is
# left to a stand-in that ends at once, so that no download blurs the figures.
#
#   bench/bench_mirrors.sh [path/to/corvel] [country]
set -eu

corvel=$(realpath "${1:-build/native/corvel}")
country=${2:-germany}
rscript=$(command -v Rscript) || { echo "bench_mirrors.sh: Rscript is not on PATH" >&2; exit 1; }
command -v hyperfine > /dev/null || { echo "bench_mirrors.sh: hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Only the mirror list reaches the real R.
cat > "$work/bin/Rscript" <<STAND_IN
#!/bin/sh
case "\$2" in
  *getCRANmirrors*) exec "$rscript" "\$@" ;;
esac
exit 0
STAND_IN
chmod +x "$work/bin/Rscript"

# The same mirror list run that corvel starts, without corvel around it.
cat > "$work/mirror_list_only" <<MIRROR_LIST
#!/bin/sh
exec "$rscript" -e "\$(cat "$work/mirror_list.R")"
MIRROR_LIST
chmod +x "$work/mirror_list_only"
cat > "$work/mirror_list.R" <<'SCRIPT'

mirrors <- getCRANmirrors(all = FALSE, local.only = FALSE)
url_col <- if ("URL" %in% names(mirrors)) "URL" else "url"
for (i in seq_len(nrow(mirrors))) {
    fields <- c(mirrors$Name[i], mirrors$Country[i], mirrors$City[i], mirrors[[url_col]][i])
    fields <- gsub("[\t\n\r]", " ", fields)
    cat(paste(fields, collapse = "\t"), "\n", sep = "")
}
SCRIPT

PATH="$work/bin:$PATH" hyperfine --warmup 3 --runs "${RUNS:-30}" --output=null \
  --command-name "plain install path" "'$corvel' pkg" \
  --command-name "country path" "'$corvel' --country '$country' pkg" \
  --command-name "R listing its mirrors alone" "'$work/mirror_list_only'"
