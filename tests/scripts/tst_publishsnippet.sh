#!/bin/bash
# The CMake snippet of docs/publishing-updates.md, as a maintainer uses it in a
# project of their own: taken from the page as it stands, pointed at this
# source tree and configured.  A snippet that names a target its project
# cannot see fails the generate step.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/project"
awk '/^```cmake$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
    "$source_dir/docs/publishing-updates.md" > "$work/project/CMakeLists.txt"
grep -q 'add_subdirectory(/path/to/vornsm' "$work/project/CMakeLists.txt" || {
    echo "FAIL: no snippet with add_subdirectory(/path/to/vornsm ...) in docs/publishing-updates.md"
    exit 1
}
sed -i "s|/path/to/vornsm|$source_dir|" "$work/project/CMakeLists.txt"
cat > "$work/project/publish.cpp" <<'CPP'
#include "update/updatedata.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CUpdateData list;
    return list.initDirectory(list.version, QStringLiteral("updates"), true).isEmpty() ? 0 : 1;
}
CPP
if ! cmake -S "$work/project" -B "$work/build" > "$work/out" 2>&1; then
    cat "$work/out"
    echo "FAIL: the documented CMake snippet does not configure"
    exit 1
fi
echo "PASS: the documented CMake snippet configures"
