#!/usr/bin/env bash
# Builds the game if needed and starts it from the repository, where its res folder is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh" "$top/build"
cd "$top"
exec "$top/build/game" "$@"
