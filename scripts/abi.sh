#!/usr/bin/env bash
# Checks the exported interface of libkvr.so against the committed baseline
# cmake/kvr.abi (made with abidw): fails on an incompatible change and reports
# compatible ones (added functions or variables) without failing. abidiff
# sets its "incompatible" exit bit only for removals; a changed parameter or
# record type sets the plain "changed" bit, so a change counted as Removed or
# Changed in abidiff's summary fails as well.
# Usage: scripts/abi.sh check [LIBRARY]     compare LIBRARY with the baseline
#        scripts/abi.sh update [LIBRARY]    write the baseline from LIBRARY
#        scripts/abi.sh selftest [LIBRARY]  show that the check passes an added
#                                           function and fails a removed or changed one
# LIBRARY must carry debug information (types); without one, build-abi is
# configured with RelWithDebInfo and libkvr.so built there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh abi
mode=${1:-check}
library=${2:-}
if [ -z "$library" ]; then
  cmake -S . -B build-abi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCHMARKS=OFF \
    -DKVR_BUILD_TOOLS=OFF -DKVR_BUILD_PYTHON=OFF >/dev/null
  cmake --build build-abi -j"${JOBS:-$(nproc)}" --target kvr
  library=build-abi/libkvr.so
fi
baseline=cmake/kvr.abi
# compatible, incompatible or error for abidiff OLD NEW; the report goes to
# the file named third.
judge() {
  local status=0
  abidiff "$1" "$2" >"$3" || status=$?
  if (( status & 3 )); then echo error
  elif (( status & 8 )) || grep -Eq "[1-9][0-9]* (Removed|Changed)" "$3"; then echo incompatible
  else echo compatible; fi
}
current=$(mktemp)
trap 'rm -f "$current"' EXIT
# Only what include/ declares is the interface; paths are left out so that
# builds in different folders give the same description.
abidw --exported-interfaces-only --headers-dir include --drop-private-types --no-corpus-path --no-comp-dir-path --short-locs "$library" >"$current"
case "$mode" in
  update)
    cp "$current" "$baseline"
    echo "baseline written: $baseline"
    ;;
  check)
    report=$(mktemp)
    verdict=$(judge "$baseline" "$current" "$report")
    cat "$report"
    rm -f "$report"
    case "$verdict" in
      error) echo "abidiff could not compare $baseline with $library" >&2; exit 1 ;;
      incompatible)
        echo "libkvr.so changed its interface incompatibly against $baseline; see docs/install.md, ABI" >&2
        exit 1 ;;
    esac
    echo "the interface is compatible with $baseline"
    ;;
  selftest)
    # Descriptions of LIBRARY without one export, and with one parameter of
    # another type, compared both ways through the check's own rule.
    fewer=$(mktemp); changed=$(mktemp)
    trap 'rm -f "$current" "$fewer" "$changed"' EXIT
    python3 - "$current" "$fewer" "$changed" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
name = "KVR_SetMatchingProfile"
fewer = re.sub(r"\n *<elf-symbol name='%s'[^\n]*" % name, "", text)
fewer = re.sub(r"\n *<function-decl name='%s'.*?</function-decl>" % name, "", fewer, flags=re.S)
open(sys.argv[2], "w").write(fewer)
# KVR_SetSecurityLevel's level becomes the type of its context pointer.
decl = re.search(r"<function-decl name='KVR_SetSecurityLevel'.*?</function-decl>", text, re.S).group(0)
types = re.findall(r"<parameter type-id='([^']+)'", decl)
open(sys.argv[3], "w").write(text.replace(decl, decl.replace("type-id='%s' name='level'" % types[1],
                                                              "type-id='%s' name='level'" % types[0])))
PY
    verdict() { local r; r=$(mktemp); judge "$1" "$2" "$r"; rm -f "$r"; }
    [ "$(verdict "$fewer" "$current")" = compatible ] || { echo "an added function was not accepted" >&2; exit 1; }
    [ "$(verdict "$current" "$fewer")" = incompatible ] || { echo "a removed function was not refused" >&2; exit 1; }
    [ "$(verdict "$current" "$changed")" = incompatible ] || { echo "a changed parameter was not refused" >&2; exit 1; }
    echo "the check accepts an added function and refuses a removed one and a changed parameter"
    ;;
  *) echo "usage: scripts/abi.sh check|update|selftest [LIBRARY]" >&2; exit 2 ;;
esac
