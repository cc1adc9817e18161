#!/usr/bin/env bash
# A fuzz target's kept inputs travel as one archive (fuzz/corpus/<target>.tar.zst)
# rather than thousands of files in the source tree:
#   scripts/corpus-archive.sh pack FOLDER ARCHIVE     the folder's files, flat
#   scripts/corpus-archive.sh unpack ARCHIVE FOLDER   into an emptied folder
# Packing is deterministic (names in byte order, fixed time, owner and mode,
# one compression thread), so the same inputs give the same bytes and a
# repack without change shows no difference. The build unpacks with
# `cmake -E tar`, which needs neither tool.
set -euo pipefail

usage() {
  echo "usage: $0 pack FOLDER ARCHIVE | unpack ARCHIVE FOLDER" >&2
  exit 2
}
(($# == 3)) || usage

case "$1" in
  pack)
    folder=$2
    archive=$3
    list=$(mktemp)
    trap 'rm -f "$list" "$archive.part"' EXIT
    find "$folder" -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort >"$list"
    tar --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 --mode=a=r,u+w \
      --no-recursion -C "$folder" -T "$list" -cf - | zstd -q -19 -T1 -c >"$archive.part"
    mv "$archive.part" "$archive"
    ;;
  unpack)
    archive=$2
    folder=$3
    rm -rf "$folder"
    mkdir -p "$folder"
    zstd -q -dc "$archive" | tar -xf - -C "$folder"
    ;;
  *) usage ;;
esac
