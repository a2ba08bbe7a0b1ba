# Runs a source check on small trees of one file each.
# run_cases CHECK WORK CASES: CASES holds lines "file|line|ok or fail"; each
# line is written alone into a tree under WORK and CHECK is run on it.
run_cases() {
  local check="$1" work="$2" cases="$3"
  local failures=0 n=0 file line expected tree got
  while IFS='|' read -r file line expected; do
    [ -n "$file" ] || continue
    n=$((n + 1))
    tree="$work/case$n"
    rm -rf "$tree"
    mkdir -p "$tree/$(dirname "$file")"
    printf '%s\n' "$line" > "$tree/$file"
    if bash "$check" "$tree" > "$tree.out" 2>&1; then got=ok; else got=fail; fi
    if [ "$got" != "$expected" ]; then
      echo "FAIL: $file with '$line': expected $expected, got $got"
      cat "$tree.out"
      failures=$((failures + 1))
    fi
    rm -rf "$tree" "$tree.out"
  done <<< "$cases"
  echo "$n cases, $failures failed"
  [ "$failures" -eq 0 ]
}
