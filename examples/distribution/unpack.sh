#!/bin/sh
# The example distribution's unpack script.  vornsm starts it in its
# temporary folder with two arguments: the parameter file and the log file.
# It deletes the folders named in the parameter file, unpacks every package
# file (a tar archive, compressed or not) into its component's folder, and
# appends each step to the log.  Exit code 0: success; anything else: failure.
set -f
params=$1
log=$2

say() { printf '%s\n' "$*" >> "$log"; }

# Read whole before anything is deleted: what follows never reads the file
# again, and a file that cannot be read is a failure, not an empty list.
parameters=$(cat -- "$params") || { echo "cannot read the parameter file $params" >&2; exit 2; }

# The value of "set NAME=...": a line ending in "^" continues on the next.
value() {
    printf '%s' "$parameters" | awk -v name="$1" '
        !found && index($0, "set " name "=") == 1 { $0 = substr($0, length(name) + 6); found = 1 }
        found { if (sub(/\^$/, "")) { printf "%s", $0; next } printf "%s", $0; exit }
    '
}

vornDir=$(value vornDir)
deletions=$(value dirDelList)
packages=$(value packages)
[ -n "$vornDir" ] || { echo "the parameter file $params names no vornDir" >&2; exit 2; }
say "# vornDir: $vornDir"

IFS='~'
for dir in $deletions; do
    [ -n "$dir" ] || continue
    rm -rf -- "$dir" || { echo "cannot delete $dir" >&2; exit 3; }
    say "deleted $dir"
done

# "~name~folder~file:file..." per package.
set -- $packages
[ $# -gt 0 ] && shift
while [ $# -ge 2 ]; do
    name=$1
    dir=$2
    files=${3-}
    if [ $# -ge 3 ]; then shift 3; else shift $#; fi
    mkdir -p -- "$dir" || { echo "cannot create $dir" >&2; exit 3; }
    say "# $name"
    IFS=':'
    for file in $files; do
        [ -n "$file" ] || continue
        say "unpacking $file into $dir"
        tar -xf "$file" -C "$dir" || { echo "cannot unpack $file" >&2; exit 3; }
    done
    IFS='~'
done
say "done"
exit 0
