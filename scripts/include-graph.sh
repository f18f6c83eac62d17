#!/usr/bin/env bash
# include-graph.sh [--files]
# Prints which folder of the client includes which, from the #include "..."
# lines of its sources: one line "from -> to (count)" per pair, then every
# circle between folders (none is the goal: arrows point down). A folder is
# the path below the top (app/shell, upload/oss, ...). --files also lists
# the including file of each pair. Exits 1 when a circle is found.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
folders="app account upload library prefs net oss platform crashdump resources"
list_files=${1:-}

# "including-folder included-folder including-file" per project include.
edges=$(
  for top in $folders; do
    [ -d "$top" ] || continue
    find "$top" \( -name '*.cpp' -o -name '*.h' \) -print
  done | sort | xargs grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' |
    sed -E 's/^([^:]+):.*"([^"]+)".*/\1 \2/' | while read -r file inc; do
      from=${file%/*}
      # Resolved as the compiler would: beside the file, then from the top.
      if [ -f "$from/$inc" ]; then target="$from/$inc"
      elif [ -f "$inc" ]; then target=$inc
      else continue; fi
      to=${target%/*}
      [ "$to" = "$from" ] || echo "$from $to $file"
    done
)

echo "# folder -> folder (includes)"
if [ -n "$edges" ]; then
  echo "$edges" | awk '{print $1" -> "$2}' | sort | uniq -c | awk '{print $2" -> "$4" ("$1")"}'
fi
if [ "$list_files" = --files ] && [ -n "$edges" ]; then
  echo
  echo "# including files"
  echo "$edges" | awk '{print $1" -> "$2": "$3}' | sort -u
fi

# Circles: a pair of folders that reach each other through the graph.
echo
echo "# circles between folders"
found=$(echo "$edges" | awk '
  NF >= 2 { e[$1" "$2] = 1; n[$1] = 1; n[$2] = 1 }
  END {
    for (a in n) for (b in n) r[a" "b] = (a" "b in e)
    for (k in n) for (i in n) if (r[i" "k]) for (j in n) if (r[k" "j]) r[i" "j] = 1
    for (a in n) for (b in n) if (a < b && r[a" "b] && r[b" "a]) print a" <-> "b
  }' | sort)
if [ -z "$found" ]; then
  echo "none"
else
  echo "$found"
  exit 1
fi
