#!/bin/bash
# Installs every component of the example suite into TARGET/VORN without a
# window, as the wizard's Install step does: the package files of the built
# example (checked against its listing) go into a temporary folder with the
# example's unpack script and a parameter file, and the script unpacks them.
# The installed suite carries its own vornsm, so the update road can be tried
# on a machine without a display.  Settings, the registry stand-in and
# shortcuts are not written.
#   scripts/install-example.sh TARGET        builds build/example first
#   scripts/install-example.sh TARGET OUT    uses OUT as scripts/build-example.sh OUT left it
# JOBS=N limits the compile jobs of the build.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] && [ $# -le 2 ] && [ -n "$1" ] || {
    echo "usage: $0 TARGET [OUT]" >&2
    exit 2
}
target=$(realpath -m -- "$1")
suite="$target/VORN"

# The unpack script reads these as separators of its parameter file.
case "$target" in
*'~'* | *:* | *$'\n'* | *'^')
    echo "The path $target holds \"~\", \":\", a line break or a closing \"^\", which the unpack script" \
        "reads as a separator. Nothing was changed." >&2
    exit 1
    ;;
esac
# Never over an installation, nor over what a user keeps there.
if [ -e "$suite" ] || [ -L "$suite" ]; then
    echo "$suite exists already. Nothing was changed: install into another folder, or move it away." >&2
    exit 1
fi

if [ $# -eq 2 ]; then
    out=$(realpath -m -- "$2")
else
    out="$PWD/build/example"
    bash scripts/build-example.sh "$out"
fi
dist="$out/dist"
for name in listing.txt unpack.sh; do
    [ -f "$dist/$name" ] || { echo "$dist/$name is missing: build the example first (scripts/build-example.sh)." >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-example-install-XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# The files the wizard would download, checked as its download page checks
# them: by MD5 and size against the listing.
cp -- "$dist/unpack.sh" "$work/unpack.sh"
chmod u+x "$work/unpack.sh"
while read -r md5 size name; do
    [ -n "$name" ] || continue
    cp -- "$dist/$name" "$work/$name"
    [ "$(stat -c %s -- "$work/$name")" = "$size" ] && [ "$(md5sum < "$work/$name" | cut -d' ' -f1)" = "$md5" ] || {
        echo "$dist/$name does not match listing.txt: build the example again." >&2
        exit 1
    }
done < "$dist/listing.txt"

# As the installation page writes it for a fresh installation of every
# component: name, folder and package files of each, the files found in the
# listing by the name patterns of the example's task file.
package() {
    local files=""
    if [ -n "$3" ]; then
        files=$(awk -v prefix="$3" 'index($3, prefix) == 1 { print $3 }' "$dist/listing.txt" |
            paste -sd: | sed 's/:/:^\n/g')
        [ -n "$files" ] || { echo "$dist/listing.txt names no package file $3*." >&2; return 1; }
    fi
    printf '%s~^\n%s~^\n%s' "$1" "$2" "$files"
}
{
    printf '\nset smVersion=324 2025-04-23\n\nset sep1=~\nset sep2=:\n'
    printf 'set vornDir=%s\nset verbose=yes\n\nset packages=~^\n' "$suite"
    package "Core programs" "$suite" vorn-core-
    printf '~^\n'
    package "Quick reference" "$suite/quickref" ""
    printf '~^\n'
    package "Documentation" "$suite/doc" vorn-docs-
    printf '~^\n'
    package "Examples" "$suite/examples" vorn-examples-
    printf '\n\nset postInstall=%s/postinstall.bat\n\n' "$suite"
} > "$work/sm_parameters.bat"

mkdir -p -- "$target"
status=0
(cd "$work" && ./unpack.sh sm_parameters.bat install.log) || status=$?
[ ! -f "$work/install.log" ] || sed 's/^/  /' "$work/install.log"
if [ "$status" -ne 0 ]; then
    echo "The unpack script failed (exit code $status)." >&2
    exit 1
fi
echo "The example suite is installed in $suite."
echo "Try the update road on it, for example:"
echo "  \"$suite/bin/vornsm\" -uri \"$out/updates\" -check-silent check.txt; echo \$?"
