# Package sets of the install benchmarks, shared by bench_jobs.sh and cran_from_debian.sh.
# Names are R's; Debian's source package for NAME is r-cran-<name in lower case>.

# tibble and everything it needs beyond R itself: a tree several levels deep.
JOBS_DEEP=(tibble cli fansi glue lifecycle magrittr pillar pkgconfig rlang utf8 vctrs)
# Packages that need nothing beyond R itself, most of them with compiled code.
JOBS_WIDE=(backports base64enc bitops crayon digest jsonlite mime yaml)
# Single packages with many source files to compile.
JOBS_LARGE=(data.table Rcpp)

JOBS_ALL_PACKAGES=("${JOBS_DEEP[@]}" "${JOBS_WIDE[@]}" "${JOBS_LARGE[@]}")
