#!/usr/bin/env bash
# install_test.sh: the installed tree, as a user gets it.
#   1. `cmake --install` into a temporary prefix: the files in place, programs and modules
#      finding their libraries next to themselves, nothing of the build tree.
#   2. The installed rtcd: its version, its module folders, and the installed demo run from
#      another folder, headless, for some frames: the PNG appears and is redrawn, the data
#      files are made in the working directory and none is left after SIGTERM.
#   3. The out-of-tree example component built against the prefix, with its CMake package
#      and with pkg-config, and loaded by the installed rtcd.
#   4. The Debian packages (cpack -G DEB): kurvana, libkurvana-rtm1, kurvana-dev (and
#      libkurvana-rtm-corba1 with the bridge): their fields, which files each holds, their
#      Debian documents and control files, lintian's verdict, and the unpacked tree finding
#      its own modules.
# Exit 0 when all passed, 1 at the first failure, 77 when some part could not run for want
# of a tool (gnuplot, pkg-config, dpkg-deb, lintian; the others passed).
#
# usage: install_test.sh BUILD_DIR VERSION LIBDIR BRIDGE CONFIGURED_MODULE_DIR CMAKE CPACK CXX
#   LIBDIR: the install library folder (relative); BRIDGE: ON when the network bridge is
#   built; CONFIGURED_MODULE_DIR: the module folder of the configured prefix.
set -euo pipefail

if [ $# -ne 8 ]; then
  echo "usage: $0 BUILD_DIR VERSION LIBDIR BRIDGE CONFIGURED_MODULE_DIR CMAKE CPACK CXX" >&2
  exit 2
fi
build=$1 version=$2 libdir=$3 bridge=$4 configured_modules=$5 cmake=$6 cpack=$7 cxx=$8

work=$(mktemp -d "${TMPDIR:-/tmp}/kurvana-install-XXXXXX")
work=$(cd "$work" && pwd -P)
rtcd_pid=""
cleanup() {
  if [ -n "$rtcd_pid" ]; then
    kill -KILL "$rtcd_pid" 2>/dev/null || true
    wait "$rtcd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "install_test: FAIL: $*" >&2
  exit 1
}
passed() { echo "install_test: ok: $*"; }
missing=()

# Polls the command "$@" every 0.1 s for at most 60 s; fails when it never succeeds.
wait_for() {
  local i
  for i in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The module folders an rtcd program lists when the configuration names none: ".", the
# folder next to it (an argument), then the configured one when it exists and differs.
expected_load_path() {
  local own=$1 path=".,$1"
  if [ -d "$configured_modules" ]; then
    local configured
    configured=$(cd "$configured_modules" && pwd -P)
    [ "$configured" = "$own" ] || path="$path,$configured"
  fi
  echo "$path"
}

# check_module_path RTCD MODULE_DIR: the folders RTCD looks in for a module it cannot find.
check_module_path() {
  local rtcd=$1 own=$2 err
  mkdir -p "$work/run"
  err=$(cd "$work/run" && printf 'quit\n' |
    "$rtcd" -o manager.modules.preload:NoSuchModule.so --script - 2>&1 >/dev/null)
  local want
  want="Manager: cannot load module NoSuchModule.so: not found in manager.modules.load_path ($(expected_load_path "$own"))"
  [ "$err" = "$want" ] || fail "$rtcd: module folders: got '$err', want '$want'"
}

# check_kurvana_modules KURVANA MODULE_DIR: the folders KURVANA names in its configuration:
# those of rtcd, without the working folder.
check_kurvana_modules() {
  local got want
  mkdir -p "$work/run"
  got=$(cd "$work/run" && echo 1 | "$1" plot - --print-config | sed -n 's/^manager\.modules\.load_path: //p')
  want=$(expected_load_path "$2")
  want=${want#.,}
  [ "$got" = "$want" ] || fail "$1: module folders: got '$got', want '$want'"
}

# check_version RTCD
check_version() {
  local got
  got=$("$1" --version) || fail "$1 --version failed"
  [ "$got" = "rtcd (Kurvana) $version" ] || fail "$1 --version: '$got'"
}

# check_runpaths TREE: every ELF file's RUNPATH stays inside the tree ($ORIGIN), none names
# the build tree.
check_runpaths() {
  local f runpath
  while IFS= read -r f; do
    runpath=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    case "$runpath" in
      "" | '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$f: run path '$runpath' outside the installed tree" ;;
    esac
  done < <(find "$1" -type f \( -name '*.so*' -o -path '*/bin/*' \))
}

# check_stats_line ERRFILE: the one line Stats prints for the sample 1 2.5 -3.
check_stats_line() {
  local got
  got=$(cat "$1")
  [ "$got" = "Stats0: 3 values, min -3, max 2.5, mean 0.166667" ] ||
    fail "Stats printed: '$got'"
}

# run_stats RTCD [OPTION...]: the out-of-tree example with one sample written into Stats0
# and one cycle of it alone; stderr into $work/stats.err.
run_stats() {
  local rtcd=$1 out
  shift
  out=$(cd "$work/run" && printf 'write Stats0.in 1 2.5 -3\ntick 1 Stats0\nquit\n' |
    "$rtcd" -f "$examples/out-of-tree/rtc.conf" \
      -o exec_cx.periodic.type:ExtTrigExecutionContext "$@" --script - 2>"$work/stats.err")
  [ "$out" = $'ok\nok\nok' ] || fail "script answers: '$out'; stderr: $(cat "$work/stats.err")"
}

# --- 1. cmake --install --------------------------------------------------------------------
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(tail -5 "$work/install.log")"
modules=$prefix/$libdir/kurvana/modules
examples=$prefix/share/kurvana/examples
installed=(
  bin/rtcd
  bin/kurvana
  "$libdir/kurvana/modules/Kurvana.so"
  "$libdir/kurvana/modules/SignalSource.so"
  "$libdir/kurvana/modules/LineSource.so"
  "$libdir/libkurvana_rtm.so.${version%%.*}"
  "$libdir/libkurvana_base.a"
  include/rtm/Manager.h
  include/rtm/DataFlowComponentBase.h
  include/kurvana/wake_pipe.h
  "$libdir/cmake/KurvanaRTM/KurvanaRTMConfig.cmake"
  "$libdir/cmake/KurvanaRTM/KurvanaRTMConfigVersion.cmake"
  "$libdir/pkgconfig/kurvana-rtm.pc"
  share/kurvana/examples/demo/rtc.conf
  share/kurvana/examples/file/pulse.txt
  share/kurvana/examples/stdin/rtc.conf
  share/kurvana/examples/gnuplot/frame_begin.gp
  share/kurvana/examples/out-of-tree/CMakeLists.txt
  share/kurvana/examples/out-of-tree/Stats.cpp
  share/doc/kurvana/README.md
  share/doc/kurvana/LICENSE
  share/man/man1/rtcd.1.gz
  share/man/man1/kurvana.1.gz
)
if [ "$bridge" = ON ]; then
  installed+=(bin/rtlink "$libdir/libkurvana_rtm_corba.so.${version%%.*}" share/man/man1/rtlink.1.gz)
fi
for f in "${installed[@]}"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
if find "$prefix" -name 'Test*.so' -o -name '*_test' | grep -q .; then
  fail "test programs or modules installed: $(find "$prefix" -name 'Test*.so' -o -name '*_test')"
fi
if [ -e "$prefix/share/doc/libkurvana-rtm1" ] || [ -e "$prefix/share/doc/kurvana/copyright" ]; then
  fail "the packages' own documents installed by cmake --install"
fi
for page in "$prefix"/share/man/man1/*.1.gz; do
  gzip -dc "$page" | grep -q '^\.SH EXIT STATUS' || fail "$page: not a manual page with an exit status"
done
check_runpaths "$prefix"
passed "cmake --install: ${#installed[@]} files in place, run paths relative"

# --- 2. the installed rtcd ------------------------------------------------------------------
check_version "$prefix/bin/rtcd"
check_module_path "$prefix/bin/rtcd" "$modules"
check_kurvana_modules "$prefix/bin/kurvana" "$modules"
passed "installed rtcd: --version, module folders; kurvana's module folders"

png_ready() { head -c 8 "$work/run/kurvana-plot.png" 2>/dev/null | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'; }
data_files() { find "$work/run" -maxdepth 1 -name 'data??????' | wc -l; }
if command -v gnuplot >/dev/null 2>&1; then
  (cd "$work/run" && exec env -u DISPLAY -u KURVANA_PNG "$prefix/bin/rtcd" \
    -f "$examples/demo/rtc.conf" >"$work/demo.log" 2>&1) &
  rtcd_pid=$!
  wait_for png_ready || fail "no PNG from the installed demo: $(tail -20 "$work/demo.log")"
  first=$(cksum <"$work/run/kurvana-plot.png")
  redrawn() { png_ready && [ "$(cksum <"$work/run/kurvana-plot.png")" != "$first" ]; }
  wait_for redrawn || fail "the installed demo's PNG is not redrawn"
  [ "$(data_files)" -eq 2 ] || fail "$(data_files) data files in the working directory, not 2"
  kill -TERM "$rtcd_pid"
  status=0
  wait "$rtcd_pid" || status=$?
  rtcd_pid=""
  [ "$status" -eq 0 ] || fail "the installed demo ended with $status: $(tail -20 "$work/demo.log")"
  [ "$(data_files)" -eq 0 ] || fail "data files left behind: $(ls "$work/run")"
  if grep -q 'Manager: ' "$work/demo.log"; then
    fail "the installed demo reported: $(grep 'Manager: ' "$work/demo.log")"
  fi
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/cwd" 2>/dev/null)" = "$work/run" ]; then
      fail "process ${p#/proc/} still runs in the demo's working directory"
    fi
  done
  rm -f "$work/run/kurvana-plot.png"
  passed "installed demo run headless from another folder: PNG drawn and redrawn, nothing left"
else
  missing+=(gnuplot)
fi

# --- 3. a component of one's own ------------------------------------------------------------
"$cmake" -S "$examples/out-of-tree" -B "$work/oot" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  >"$work/oot.log" 2>&1 || fail "out-of-tree configure: $(tail -20 "$work/oot.log")"
"$cmake" --build "$work/oot" >>"$work/oot.log" 2>&1 ||
  fail "out-of-tree build: $(tail -20 "$work/oot.log")"
"$cmake" --install "$work/oot" >>"$work/oot.log" 2>&1 ||
  fail "out-of-tree install: $(tail -20 "$work/oot.log")"
[ -f "$modules/Stats.so" ] || fail "Stats.so not installed into $modules"
run_stats "$prefix/bin/rtcd"
check_stats_line "$work/stats.err"
rm -f "$modules/Stats.so"
passed "out-of-tree component: find_package(KurvanaRTM), installed into the module folder, loaded"

if command -v pkg-config >/dev/null 2>&1; then
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  [ "$(pkg-config --modversion kurvana-rtm)" = "$version" ] || fail "pkg-config --modversion"
  moduledir=$(pkg-config --variable=moduledir kurvana-rtm)
  [ "$(cd "$moduledir" && pwd -P)" = "$modules" ] || fail "pkg-config moduledir '$moduledir'"
  mkdir -p "$work/pc"
  # shellcheck disable=SC2046 # the flags are words
  "$cxx" -std=c++17 -shared -fPIC -fvisibility=hidden -Wall -Wextra -Werror \
    $(pkg-config --cflags kurvana-rtm) "$examples/out-of-tree/Stats.cpp" \
    -o "$work/pc/Stats.so" $(pkg-config --libs kurvana-rtm) ||
    fail "out-of-tree build with pkg-config"
  run_stats "$prefix/bin/rtcd" -o "manager.modules.load_path:$work/pc,$moduledir"
  check_stats_line "$work/stats.err"
  passed "out-of-tree component: pkg-config kurvana-rtm, loaded"
else
  missing+=(pkg-config)
fi

# --- 4. the Debian packages -----------------------------------------------------------------
major=${version%%.*}
# pkg_of FILE: the package that holds /usr/FILE (relative to the prefix), by its kind.
pkg_of() {
  case "$1" in
    include/* | "$libdir/libkurvana_base.a" | "$libdir/libkurvana_rtm.so" | "$libdir/cmake/"* | \
      "$libdir/pkgconfig/"*) echo kurvana-dev ;;
    "$libdir/libkurvana_rtm.so.$major"*) echo "libkurvana-rtm$major" ;;
    "$libdir/libkurvana_rtm_corba.so.$major"*) echo "libkurvana-rtm-corba$major" ;;
    *) echo kurvana ;;
  esac
}
if command -v dpkg-deb >/dev/null 2>&1; then
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(tail -20 "$work/cpack.log")"
  packages=(kurvana "libkurvana-rtm$major" kurvana-dev)
  [ "$bridge" = ON ] && packages+=("libkurvana-rtm-corba$major")
  made=$(cd "$work/deb" && ls -- *.deb | sort | tr '\n' ' ')
  want=$(for p in "${packages[@]}"; do echo "${p}_${version}_$(dpkg --print-architecture).deb"; done |
    sort | tr '\n' ' ')
  [ "$made" = "$want" ] || fail "packages made: '$made', want '$want'"
  : >"$work/all.list"
  for p in "${packages[@]}"; do
    deb=$(echo "$work/deb/${p}_${version}"_*.deb)
    [ "$(dpkg-deb -f "$deb" Package)" = "$p" ] || fail "$p: Package: $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$p: Version: $(dpkg-deb -f "$deb" Version)"
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    [[ "$maintainer" =~ ^[^\<\>]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "$p: Maintainer '$maintainer' has no address"
    [ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "$p: no Section"
    [ "$(dpkg-deb -f "$deb" Description | head -1)" != "$(dpkg-deb -f "$deb" Description | sed -n 2p)" ] ||
      fail "$p: the Description repeats its synopsis"
    # Every file, with its package; links as "LINK -> TARGET".
    dpkg-deb -c "$deb" | awk -v p="$p" '$6 !~ /\/$/ {t = $6; if ($7 == "->") t = t " -> " $8; print p " " t}' \
      >>"$work/all.list"
    # Its Debian documents, and the control files of a shared library package.
    mkdir -p "$work/x/$p"
    dpkg-deb -x "$deb" "$work/x/$p"
    dpkg-deb -e "$deb" "$work/x/$p/DEBIAN"
    doc=$work/x/$p/usr/share/doc/$p
    head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "$p: copyright not in the machine-readable format"
    grep -qx 'License: Expat' "$doc/copyright" || fail "$p: copyright names no Expat licence"
    grep -qF 'Permission is hereby granted' "$doc/copyright" || fail "$p: copyright lacks the licence text"
    gzip -dc "$doc/changelog.gz" | head -1 | grep -q "^kurvana ($version) " ||
      fail "$p: changelog.gz does not begin with version $version"
    case "$p" in
      libkurvana-rtm*)
        lib=$(echo "$p" | sed "s/^libkurvana-rtm/libkurvana_rtm/; s/-corba/_corba/; s/$major\$//")
        [ "$(cat "$work/x/$p/DEBIAN/shlibs")" = "$lib $major $p (= $version)" ] ||
          fail "$p: shlibs '$(cat "$work/x/$p/DEBIAN/shlibs" 2>/dev/null)'"
        grep -qx 'activate-noawait ldconfig' "$work/x/$p/DEBIAN/triggers" || fail "$p: no ldconfig trigger"
        ;;
    esac
    for script in postinst postrm; do
      [ ! -e "$work/x/$p/DEBIAN/$script" ] || fail "$p: a $script script ($(cat "$work/x/$p/DEBIAN/$script"))"
    done
  done
  # Each installed file in its package, none in two.
  for f in "${installed[@]}"; do
    grep -qxF "$(pkg_of "$f") ./usr/$f" <(sed 's/ -> .*//' "$work/all.list") ||
      fail "/usr/$f not in the package $(pkg_of "$f"): $(grep -F "./usr/$f" "$work/all.list" || echo nowhere)"
  done
  grep -qxF "kurvana-dev ./usr/$libdir/libkurvana_rtm.so -> libkurvana_rtm.so.$major" "$work/all.list" ||
    fail "kurvana-dev lacks the link libkurvana_rtm.so -> libkurvana_rtm.so.$major"
  grep -qxF "libkurvana-rtm$major ./usr/$libdir/libkurvana_rtm.so.$major -> libkurvana_rtm.so.$version" \
    "$work/all.list" || fail "libkurvana-rtm$major lacks the link of its soname"
  twice=$(awk '{print $2}' "$work/all.list" | sort | uniq -d | grep -v '/copyright$\|/changelog.gz$' || true)
  [ -z "$twice" ] || fail "files in two packages: $twice"
  if awk '$1 != "kurvana-dev" && $2 ~ /(\/include\/|\.a$|\/lib[^\/]*\.so$|\/cmake\/|\/pkgconfig\/)/' \
    "$work/all.list" | grep -q .; then
    fail "development files outside kurvana-dev: $(awk '$1 != "kurvana-dev" && $2 ~ /(\/include\/|\.a$|\/lib[^\/]*\.so$|\/cmake\/|\/pkgconfig\/)/' "$work/all.list" | head -3)"
  fi
  if awk '{print $2}' "$work/all.list" | grep -vE '^\./usr/' | grep -q .; then
    fail "files outside /usr: $(awk '{print $2}' "$work/all.list" | grep -vE '^\./usr/' | head -5)"
  fi
  if grep -E '/Test[^/ ]*\.so$|_test$|/Stats\.so$' "$work/all.list" | grep -q .; then
    fail "test or example builds in the packages: $(grep -E '/Test[^/ ]*\.so$|_test$|/Stats\.so$' "$work/all.list")"
  fi
  depends=$(dpkg-deb -f "$(echo "$work/deb/kurvana_${version}"_*.deb)" Depends)
  wanted=("gnuplot-x11 | gnuplot" "libkurvana-rtm$major (= $version)" libc6 libstdc++6)
  [ "$bridge" = ON ] && wanted+=("libkurvana-rtm-corba$major (= $version)" libomniorb4-2 libomnithread4)
  for w in "${wanted[@]}"; do
    # Each entry alone or with a version: ", NAME" or ", NAME (>= ...)".
    case ", $depends," in
      *", $w,"* | *", $w ("*) ;;
      *) fail "kurvana's Depends lacks '$w': $depends" ;;
    esac
  done
  dev_depends=$(dpkg-deb -f "$(echo "$work/deb/kurvana-dev_${version}"_*.deb)" Depends)
  [ "$dev_depends" = "libkurvana-rtm$major (= $version)" ] || fail "kurvana-dev's Depends: $dev_depends"
  # All unpacked into one tree anywhere: it finds its own libraries and modules.
  for p in "${packages[@]}"; do dpkg-deb -x "$(echo "$work/deb/${p}_${version}"_*.deb)" "$work/unpacked"; done
  check_version "$work/unpacked/usr/bin/rtcd"
  check_module_path "$work/unpacked/usr/bin/rtcd" "$work/unpacked/usr/$libdir/kurvana/modules"
  check_kurvana_modules "$work/unpacked/usr/bin/kurvana" "$work/unpacked/usr/$libdir/kurvana/modules"
  passed "Debian packages ${packages[*]}: fields, Depends ($depends), files, documents, unpacked tree"
  if command -v lintian >/dev/null 2>&1; then
    # The packages are made for the prefix /usr (the folders of a build for another prefix
    # draw warnings, such as a pkg-config file outside the multiarch folder): warnings fail
    # only there. Not 0: tags of those kinds, or lintian could not check.
    fail_on=error
    case "$configured_modules" in /usr/lib/*) fail_on=error,warning ;; esac
    status=0
    lintian --fail-on "$fail_on" "$work"/deb/*.deb >"$work/lintian.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] ||
      fail "lintian (status $status): $(grep -v 'root privileges' "$work/lintian.log" | head -20)"
    passed "lintian: nothing of kind $fail_on$(grep -c '^W: ' "$work/lintian.log" | sed 's/^0$//; s/.\{1,\}/ (& warnings for a build not for \/usr)/')"
  else
    missing+=(lintian)
  fi
else
  missing+=(dpkg-deb)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install_test: parts skipped, not installed: ${missing[*]}"
  exit 77
fi
echo "install_test: all parts passed"
