#!/usr/bin/env bash
# The release zip as a user gets it: checksum, contents, the DLLs' exports and imports,
# and each DLL loading, reporting the package's version and drawing a scene in the Windows
# test host under Wine that must match the frame the Linux build draws for it.
#   package_test.sh ZIP VERSION KES_FFGL_HOST_EXE CHECK_IMPORTS_SCRIPT GOLDEN_DIR
set -euo pipefail
zip=$1 version=$2 host=$3 check=$4 golden=$5
name=wordloop-$version-win64
fail() { echo "package: $*"; exit 1; }

[ "$(basename "$zip")" = "$name.zip" ] || fail "$zip is not named $name.zip"
(cd "$(dirname "$zip")" && sha256sum -c --quiet "$name.zip.sha256") || fail "checksum mismatch"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unzip -q "$zip" -d "$tmp"
for f in wordloop_fx.dll wordloop.dll LICENSE.txt CHANGELOG.md docs/USER-GUIDE.md; do
  [ -s "$tmp/$name/$f" ] || fail "$f missing from the zip"
done
extra=$(cd "$tmp" && find . -type f | sed 's|^\./||' | grep -vxE "$name/(wordloop_fx\.dll|wordloop\.dll|LICENSE\.txt|CHANGELOG\.md|docs/USER-GUIDE\.md|docs/gallery/[0-9a-z-]+\.(gif|png))" || true)
[ -z "$extra" ] || fail "unexpected files: $extra"
# Every picture the guide shows travels with it.
for pic in $(grep -oE 'gallery/[0-9a-z-]*\.(gif|png)' "$tmp/$name/docs/USER-GUIDE.md" | sort -u); do
  [ -s "$tmp/$name/docs/$pic" ] || fail "the guide shows $pic, which the zip lacks"
done
grep -q "## $version" "$tmp/$name/CHANGELOG.md" || fail "the changelog has no entry for $version"
grep -q GLEW "$tmp/$name/LICENSE.txt" || fail "the licence lacks GLEW's notice"

"$check" "$tmp" || fail "exports or imports"

text=(--set "Font=DejaVu Sans" --set Speed=0 --set Text=HI --set "Text Color=1"
      --set "Text Color G=0" --set "Text Color B=0")
for dll in wordloop_fx wordloop; do
  # Only the effect takes an input; the host refuses one for a source.
  if [ "$dll" = wordloop_fx ]; then
    scene=(--pattern 160x90 --set Background=Black --set Outline=0.1 --set "Outline Color G=1"
           --set Direction=Single)
    frame=fx_outline
  else
    scene=()
    frame=source_text
  fi
  out=$(wine "$host" "Z:$tmp/$name/$dll.dll" --size 160x90 "${text[@]}" "${scene[@]}" \
        --settle 120 --compare "Z:$golden/$frame.png" 2>&1) ||
    fail "$dll.dll does not load and draw $frame: $out"
  grep -q "version $version" <<<"$out" || fail "$dll.dll does not report version $version: $out"
done
echo "package: ok"
