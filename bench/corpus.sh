#!/bin/bash
# Builds, once, a real-text corpus of at least 1 GiB from the text found on this machine
# (headers under /usr/include, documentation under /usr/share/doc, man pages uncompressed),
# repeated as needed, and prints its path. Later runs only print the path.
#   SVL_CORPUS_DIR  cache directory (default /tmp/svl-corpus)
#   SVL_CORPUS_MIB  minimum size in MiB (default 1024)
# Usage: corpus=$(bench/corpus.sh)
set -euo pipefail

dir=${SVL_CORPUS_DIR:-/tmp/svl-corpus}
mib=${SVL_CORPUS_MIB:-1024}
corpus=$dir/corpus-${mib}m.txt
mkdir -p "$dir"

if [[ -s $corpus ]]; then
  echo "$corpus"
  exit 0
fi

# Several benchmarks may ask at the same time: one builds, the others wait for it.
exec 9>"$dir/.lock"
flock 9
if [[ -s $corpus ]]; then
  echo "$corpus"
  exit 0
fi

base=$dir/base.txt
if [[ ! -s $base ]]; then
  tmp=$(mktemp "$dir/base.XXXXXX")
  {
    # Plain files that are text (grep -I rejects binary ones): headers and documentation.
    find /usr/include /usr/share/doc -type f ! -name '*.gz' -print0 | sort -z |
      xargs -0 grep -lIZ '' -- 2>/dev/null | xargs -0 cat -- 2>/dev/null || true
    # Compressed documentation and man pages, without the archives and binary documents.
    find /usr/share/doc /usr/share/man -type f -name '*.gz' \
      ! -name '*.tar.gz' ! -name '*.pdf.gz' ! -name '*.dvi.gz' ! -name '*.mdb.gz' \
      ! -name '*.ps.gz' ! -name '*.png.gz' ! -name '*.jpg.gz' ! -name '*.gif.gz' ! -name '*.dat.gz' -print0 |
      sort -z | xargs -0 zcat -f -- 2>/dev/null || true
  } >"$tmp"
  mv "$tmp" "$base"
fi

base_size=$(stat -c %s "$base")
if ((base_size == 0)); then
  echo "corpus.sh: no text found on this machine" >&2
  exit 1
fi
want=$((mib * 1024 * 1024))
tmp=$(mktemp "$dir/corpus.XXXXXX")
size=0
while ((size < want)); do
  cat "$base" >>"$tmp"
  size=$((size + base_size))
done
chmod 644 "$tmp"
mv "$tmp" "$corpus"
echo "$corpus"
