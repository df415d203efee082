#!/usr/bin/env bash
# Checks the arrows between the layers of native/: each folder includes only
# from the folders below it (and from itself). Prints every include that
# points the wrong way and fails if there is one. The platform seam's headers
# (platform/*.h) may include nothing but base/ and platform/.
set -euo pipefail
cd "$(dirname "$0")/../native"

declare -A may=(
  [base]="base"
  [platform]="base platform"
  [core]="base platform core"
  [facilities]="base platform core facilities"
  [notif]="base platform core notif"
  [quickadd]="base platform core quickadd"
  [login]="base platform core login"
  [update]="base platform core facilities update"
  [app]="base platform core facilities notif quickadd update login app"
  [tools]="base"
)

bad=0
for dir in */; do
  dir=${dir%/}
  if [[ -z ${may[$dir]+set} ]]; then
    echo "native/$dir/: a folder with no place among the layers (add it to tools/check-layers.sh)"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    text=${hit#*:*:}
    target=${text#*\"}
    target=${target%%/*}
    if [[ " ${may[$dir]} " != *" $target "* ]]; then
      echo "native/$hit: $dir/ may not include from $target/"
      bad=1
    fi
  done < <(grep -rHn -E '^#[[:space:]]*include "[^"]+/' "$dir" || true)
done
if ((bad)); then exit 1; fi
echo "layers: every include points down"
