#!/usr/bin/env bash
# The layering check against small trees: each case plants one include in a
# fresh repository and expects it passed or reported by file and line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# case <file> <include line> <expected report, empty when the tree passes>
case_() {
  local file=$1 include=$2 expected=$3 tree out rc=0
  tree=$(mktemp -d "$work/tree.XXXX")
  mkdir -p "$tree/$(dirname "$file")"
  printf '// fixture\n%s\n' "$include" >"$tree/$file"
  git -C "$tree" init -q
  out=$("$check" "$tree" 2>&1) || rc=$?
  if [ -z "$expected" ]; then
    [ "$rc" -eq 0 ] && return
    echo "FAIL: $file with '$include' should pass; got rc=$rc: $out"
  else
    [ "$rc" -ne 0 ] && grep -qF "$expected" <<<"$out" && return
    echo "FAIL: $file with '$include' should report '$expected'; got rc=$rc: $out"
  fi
  failures=$((failures + 1))
}

# Allowed: own folder, layers below, system headers, the test folders.
case_ core/A.cpp '#include "platform/Variant.h"' ''
case_ core/A.cpp '#include "core/MemData.h"' ''
case_ core/A.cpp '#include "MemDataPrivate.h"' ''
case_ core/A.cpp '#include <vector>' ''
case_ net/A.cpp '#include "provider/CRAccess.h"' ''
case_ mysqldriver/A.cpp '#include "net/MySqlApiZov.h"' ''
case_ mysql/A.cpp '#include "mysqldriver/MyClassesZov.h"' ''
case_ mysql/A.cpp '#include "components/DAScript.h"' ''
case_ server/A.cpp '#include "mysqldriver/MySQLStartUp.h"' ''
case_ numwords/A.cpp '#include "platform/Locale.h"' ''
case_ server/A.cpp '#include "platform/datasnap/DSServer.h"' ''
case_ server/main/main.cpp '#include "net/NetStartUp.h"' ''
case_ platform/datasnap/A.cpp '#include "platform/Streams.h"' ''
case_ tests/core/ATest.cpp '#include "server/StartUp.h"' ''
case_ bench/bench_a.cpp '#include "tests/support/FieldSpecs.h"' ''
case_ fuzz/fuzz_a.cpp '#include "platform/datasnap/DSProtocol.h"' ''
# The gathering provider header: sources and higher layers may use it; the
# family headers and the headers of net/ name the families instead.
case_ provider/CRAccessFoo.cpp '#include "provider/CRAccess.h"' ''
case_ components/A.h '#include "provider/CRAccess.h"' ''
case_ net/A.h '#include "provider/CRAccessHooks.h"' ''
case_ provider/CRAccessFoo.h '#include "provider/CRAccessBase.h"' ''
# Reported: upward, sideways, the server-only framework, test code, and
# the same through angle brackets or a relative path.
case_ core/A.cpp '#include "net/CRVio.h"' 'core/A.cpp:2: core may not include net/CRVio.h'
case_ typemap/A.h '#include <provider/CRAccess.h>' 'typemap/A.h:2: typemap may not include provider/CRAccess.h'
case_ core/A.cpp '#include "../server/StartUp.h"' 'core/A.cpp:2: core may not include server/StartUp.h'
case_ mysqldriver/A.h '#include "components/DBAccessBase.h"' 'mysqldriver/A.h:2: mysqldriver may not include components/DBAccessBase.h'
case_ mysqldriver/A.cpp '#include "mysql/MyServicesZov.h"' 'mysqldriver/A.cpp:2: mysqldriver may not include mysql/MyServicesZov.h'
case_ components/A.cpp '#include "mysqldriver/MyClassesZov.h"' 'components/A.cpp:2: components may not include mysqldriver/MyClassesZov.h'
case_ net/A.cpp '#include "mysqldriver/MyParserZov.h"' 'net/A.cpp:2: net may not include mysqldriver/MyParserZov.h'
case_ numwords/A.cpp '#include "core/CRTypes.h"' 'numwords/A.cpp:2: numwords may not include core/CRTypes.h'
case_ core/A.cpp '#include "numwords/NumWords.h"' 'core/A.cpp:2: core may not include numwords/NumWords.h'
case_ net/A.cpp '#include "platform/datasnap/DSServer.h"' 'net/A.cpp:2: net may not include platform/datasnap/DSServer.h'
case_ platform/A.cpp '#include "platform/datasnap/DSServer.h"' 'platform/A.cpp:2: platform may not include platform/datasnap/DSServer.h'
case_ platform/datasnap/A.cpp '#include "core/CRXml.h"' 'platform/datasnap/A.cpp:2: platform/datasnap may not include core/CRXml.h'
case_ core/A.cpp '#include "tests/support/FieldSpecs.h"' 'core/A.cpp:2: core may not include tests/support/FieldSpecs.h'
case_ provider/CRAccessFoo.h '#include "CRAccess.h"' 'provider/CRAccessFoo.h:2: a family header may not include the gathering provider/CRAccess.h'
case_ provider/CRAccessFoo.h '#include <provider/CRAccess.h>' 'provider/CRAccessFoo.h:2: a family header may not include the gathering'
case_ net/A.h '#include "../provider/CRAccess.h"' 'net/A.h:2: a net header may not include the gathering provider/CRAccess.h'

# This checkout itself.
out=$("$check" 2>&1) || { echo "FAIL: the checkout has includes against the layering:"; echo "$out"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "check-layers: all cases as expected"
