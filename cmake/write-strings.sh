#!/bin/sh
# write-strings.sh FILE STRING...: FILE gets each STRING followed by a NUL,
# the layout of a plug-in's .modname and .moddeps sections.
out=$1
shift
: > "$out"
for s in "$@"; do
  printf '%s\000' "$s" >> "$out"
done
