#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the layout and the desktop
# metadata, then uninstalls from the manifest and checks nothing is left behind
# while what was there before stays.
# usage: test_install.sh <build folder>
set -euo pipefail
build=$1
site=$(/usr/bin/python3 -c 'import sys; print("lib/python%d.%d/dist-packages" % sys.version_info[:2])')
work=$(mktemp -d)
prefix="$work/prefix"
# Installing rewrites the build's manifest; keep a developer's own install undoable.
for kept in install_manifest.txt install_created_folders.txt; do
    [ -e "$build/$kept" ] && mv "$build/$kept" "$work/$kept.saved"
done
restore() {
    for kept in install_manifest.txt install_created_folders.txt; do
        rm -f "$build/$kept"
        [ -e "$work/$kept.saved" ] && mv "$work/$kept.saved" "$build/$kept"
    done
    rm -rf "$work"
}
trap restore EXIT

fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$prefix/bin" "$prefix/share/applications"
echo "not ours" > "$prefix/bin/other-tool"

cmake --install "$build" --prefix "$prefix" >/dev/null

app_id=org.quorvane.Quorvane
for file in \
    bin/quorvane \
    bin/quorvane-read \
    share/quorvane/resource.rcc \
    $site/calligraphy_process/__init__.py \
    share/applications/$app_id.desktop \
    share/icons/hicolor/scalable/apps/$app_id.svg \
    share/metainfo/$app_id.metainfo.xml; do
    [ -s "$prefix/$file" ] || fail "missing after install: $file"
done
[ -x "$prefix/bin/quorvane" ] || fail "quorvane is not executable"
[ -x "$prefix/bin/quorvane-read" ] || fail "quorvane-read is not executable"
if [ -d "$(dirname "$0")/../../python/calligraphy_process/model" ]; then
    ls "$prefix"/$site/calligraphy_process/model/* >/dev/null 2>&1 ||
        fail "the model did not go with the package"
fi
find "$prefix" -name '__pycache__' | grep -q . && fail "byte code was installed"

desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
    fail "metainfo does not validate"
grep -q '^Name\[zh_CN\]=' "$prefix/share/applications/$app_id.desktop" || fail "no Chinese name"

# The installed package imports from its own folder with the system interpreter.
(cd / && /usr/bin/python3 -c "
import sys; sys.path.insert(0, '$prefix/$site')
import calligraphy_process
assert calligraphy_process.__file__.startswith('$prefix'), calligraphy_process.__file__
assert callable(calligraphy_process.find_calligraphers)
") || fail "installed package does not import"

# The command line runs from the prefix and rejects what it does not know.
(cd / && env -u PYTHONPATH "$prefix/bin/quorvane-read" --help | grep -q 'PICTURE|FOLDER') ||
    fail "quorvane-read --help"
rc=0
(cd / && env -u PYTHONPATH "$prefix/bin/quorvane-read" --bogus x 2>/dev/null) || rc=$?
[ "$rc" -eq 2 ] || fail "quorvane-read --bogus exits with $rc, not 2"

cmake -DMANIFEST="$build/install_manifest.txt" -DCREATED="$build/install_created_folders.txt" \
    -P "$(dirname "$0")/../../cmake/uninstall.cmake" >/dev/null

left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./bin ./bin/other-tool ./share ./share/applications " ] ||
    fail "uninstall left or removed the wrong things: $left"
echo "install and uninstall: 1 passed, 0 failed"
