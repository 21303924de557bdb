#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not as .clang-format lays it out (clang-format 14, as
# Debian 12 has it); prints the files. Without clang-format it says so and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "check-format: clang-format is not installed; the layout check is skipped" >&2
  exit 0
fi
bad=()
while IFS= read -r f; do
  "$tool" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files '*.cpp' '*.h' '*.c')
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not laid out as .clang-format says (run: $tool -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
