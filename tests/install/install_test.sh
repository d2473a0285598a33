#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed programs: layout, desktop
# entry and AppStream metadata valid, the installed concordix-cli digests, and the installed
# concordix starts on the test X server, finds its language files in the installed layout and
# shows its main window.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/concordix bin/concordix-cli share/concordix/Idiomas/portugues.ini \
         share/concordix/Idiomas/english.ini share/concordix/Idiomas/espanol.ini \
         share/icons/hicolor/scalable/apps/concordix.svg \
         share/applications/com.tremoni.Concordix.desktop \
         share/metainfo/com.tremoni.Concordix.metainfo.xml share/man/man1/concordix-cli.1.gz; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
[ ! -e "$prefix/bin/Idiomas" ] || fail "language files beside the installed program"
gzip -t "$prefix/share/man/man1/concordix-cli.1.gz" || fail "manual page not a valid gzip file"

desktop-file-validate "$prefix/share/applications/com.tremoni.Concordix.desktop" \
  || fail "desktop entry invalid"
appstreamcli validate --no-net --no-color "$prefix/share/metainfo/com.tremoni.Concordix.metainfo.xml" >/dev/null \
  || fail "metainfo invalid"

printf 'abc' > "$work/a.txt"
out=$("$prefix/bin/concordix-cli" md5 "$work/a.txt")
[ "$out" = "900150983cd24fb0d6963f7d28e17f72  $work/a.txt" ] || fail "installed md5 printed: $out"
(cd "$work" && "$prefix/bin/concordix-cli" md5 a.txt | md5sum -c --quiet) || fail "md5sum -c refused the output"

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY (run under scripts/test)"
export XDG_CONFIG_HOME=$work/config
"$prefix/bin/concordix" >"$work/app.log" 2>&1 &
app_pid=$!
win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Concordix$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "concordix ended at start"; }
  sleep 0.1
done
[ -n "$win" ] || { cat "$work/app.log" >&2; fail "no main window appeared"; }

config=$XDG_CONFIG_HOME/Tremoni/Concordix/config.ini
for _ in $(seq 1 50); do
  grep -q '^idioma_arquivo=portugues.ini' "$config" 2>/dev/null && break
  sleep 0.1
done
grep -q '^idioma_arquivo=portugues.ini' "$config" || fail "Portuguese not chosen from the installed language files"
grep -q '^nome_idioma=Português' "$config" || fail "display name of portugues.ini not read"
import -window "$win" "$build/install-test-window.png" 2>/dev/null || true
echo "install test: passed (window $win)"
