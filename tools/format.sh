#!/usr/bin/env bash
# Formats the tree: C++ with clang-format (the style in .clang-format), Python with black (the
# settings in pyproject.toml). With --check, changes nothing and fails, naming each file that is
# not formatted; tools/test.sh runs it so. Formatting-only commits are listed in
# .git-blame-ignore-revs, so `git blame` passes over them.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
[[ ${1:-} == --check ]] && check=true

# Tracked files only: build folders, node_modules and fetched SDKs are not ours to format.
mapfile -t cpp < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
mapfile -t python < <(git ls-files '*.py')

status=0
if $check; then
    for file in "${cpp[@]}"; do
        if ! clang-format --style=file "$file" | cmp -s - "$file"; then
            echo "not formatted: $file (tools/format.sh formats it)"
            status=1
        fi
    done
    black --quiet --check "${python[@]}" || {
        black --check "${python[@]}" 2>&1 | grep '^would reformat' || true
        status=1
    }
else
    clang-format --style=file -i "${cpp[@]}"
    black --quiet "${python[@]}"
fi
exit $status
