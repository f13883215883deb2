#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file, build file and script names its licence in its first line
# (after a #! line), so a file copied out of the project still says it.
#   scripts/spdx-headers.sh        lists the files without it; fails if there are any
#   scripts/spdx-headers.sh --add  adds it to them
set -euo pipefail
cd "$(dirname "$0")/.."

tag="SPDX-License-Identifier: GPL-3.0-or-later"
add=false
case "${1:-}" in
"") ;;
--add) add=true ;;
*)
    echo "usage: $0 [--add]" >&2
    exit 2
    ;;
esac

missing=()
while IFS= read -r file; do
    first=$(head -n 1 "$file")
    if [[ $first == "#!"* ]]; then
        head -n 2 "$file" | tail -n 1 | grep -qF "$tag" && continue
    else
        grep -qF "$tag" <<<"$first" && continue
    fi
    missing+=("$file")
    $add || continue
    case "$file" in
    *.cpp | *.h) line="// $tag" ;;
    *) line="# $tag" ;;
    esac
    if [[ $first == "#!"* ]]; then
        sed -i "1a $line" "$file"
    else
        sed -i "1i $line" "$file"
    fi
done < <(git ls-files '*.cpp' '*.h' '*CMakeLists.txt' '*.cmake' '*.sh' .ci/run)

if ((${#missing[@]} == 0)); then
    exit 0
fi
if $add; then
    printf 'licence line added: %s\n' "${missing[@]}"
    exit 0
fi
echo "no \"$tag\" line (scripts/spdx-headers.sh --add adds it):" >&2
printf '  %s\n' "${missing[@]}" >&2
exit 1
