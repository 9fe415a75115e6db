#!/usr/bin/env bash
# Dependencies point one way: each folder of the sources may include only
# the folders listed for it (and its own). A new include that goes up, or
# sideways where the table has no arrow, fails here with the line naming it.
#   bash tests/layers/check-layers.sh SOURCE_DIR
set -uo pipefail
SRC=${1:?source dir}/src

# folder | what it may include besides itself ("zeb00400/" is include/zeb00400)
rules=(
  "platform|"
  "hostlib|platform/"
  "hux00002|platform/ hostlib/"
  "zeb00400/dataservice|platform/ hostlib/ zeb00400/ fieldtag.h"
  "zeb00400/postalcode|platform/ hostlib/ dataservice/ fieldtag.h"
  "zeb00400/textentry|platform/ hostlib/ fieldtag.h"
  "zeb00400/address|platform/ hostlib/ hux00002/ dataservice/ postalcode/ fieldtag.h"
  "zeb00400/shell|platform/ hostlib/ hux00002/ zeb00400/ dataservice/ postalcode/ textentry/ address/ fieldtag.h"
)

bad=0
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  allowed="${folder#zeb00400/}/ ${rule#*|}"
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    ok=0
    for a in $allowed; do
      case $target in "$a"*) ok=1 ;; esac
    done
    # A header of the same folder named without its folder.
    [[ $target != */* && -e $(dirname "$file")/$target ]] && ok=1
    if [ "$ok" -eq 0 ]; then
      echo "${file#"$SRC"/}: $folder may not include $target"
      bad=1
    fi
  done < <(grep -rHE '^#include "' "$SRC/$folder" --include='*.h' --include='*.cpp')
done
[ "$bad" -eq 0 ] && echo "layers: every include points down"
exit "$bad"
