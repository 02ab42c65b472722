#!/usr/bin/env bash
# Formats every .cpp and .h of the repository (build trees and the demo excluded) with
# the root .clang-format. With --check it changes nothing: it lists each file whose
# layout differs from clang-format's and fails when there is any.
# Versions of clang-format lay some constructs out differently: the tree is kept in the
# layout of clang-format 14 (Debian 12), which is used when installed.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=apply
case "${1:-}" in
    "") ;;
    --check) mode=check ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
    echo "format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

mapfile -d '' files < <(find . \( -path './.*' -o -path './build*' -o -path ./demo \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ "$mode" = apply ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" -i --style=file
    exit 0
fi

unformatted=()
for file in "${files[@]}"; do
    "$formatter" --style=file "$file" | cmp -s - "$file" || unformatted+=("${file#./}")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "format: ${#unformatted[@]} file(s) differ from clang-format (run scripts/format.sh):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files match clang-format"
