#!/usr/bin/env bash
# Makes the Debian package from a complete build, installs it into a throw-away root with its own
# dpkg database (never into this machine's), starts the installed program from there under Xvfb,
# removes and purges the package and checks that nothing of it is left.
#   install-remove.sh BUILD_DIR SOURCE_DIR
# The dependencies are checked by the start itself: the installed program runs on this machine's
# libraries. The root's database knows none of them, hence --force-depends.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/norvane-token-manager_*.deb)

depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libqt6widgets6* && $depends == *libssl3* ]] ||
    fail "dependencies not taken from the linked libraries: $depends"

root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
listing() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
listing >"$work/before"
dpkg_root() { dpkg --root="$root" --force-depends "$@" >>"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2; fail "dpkg $*"; }; }

dpkg_root --install "$deb"
share=$root/usr/share/norvane-token-manager
for file in usr/bin/norvane_dov11_v1_mgr usr/bin/norvane-token \
    usr/lib/norvane-token-manager/plugins/libtm_about_browser.so \
    usr/share/norvane-token-manager/lang/dizev_EN.lng \
    usr/share/norvane-token-manager/lang/dizev_VN.lng \
    etc/norvane-token-manager/product.ini "etc/xdg/Norvane/Token Manager v1.0.ini" \
    usr/share/applications/norvane_dov11_v1_mgr.desktop \
    usr/share/metainfo/vn.norvane.TokenManager.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/norvane_dov11_v1_mgr.png \
    usr/share/doc/norvane-token-manager/examples/deployment.ini.example; do
    [[ -f "$root/$file" ]] || fail "not installed: /$file"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/vn.norvane.TokenManager.metainfo.xml" ||
    fail "the AppStream metadata does not validate"
desktop-file-validate "$root/usr/share/applications/norvane_dov11_v1_mgr.desktop" ||
    fail "the desktop entry does not validate"
[[ $(readlink "$share/deployment.ini") == /etc/norvane-token-manager/deployment.ini ]] ||
    fail "deployment.ini does not lead to the deployer's file"
[[ ! -e /etc/norvane-token-manager/deployment.ini ]] ||
    fail "this machine has a deployment; the unconfigured start cannot be checked"
writable=$(find "$root" -path "$admin" -prune -o -perm /022 ! -type l -print)
[[ -z $writable ]] || fail "files or directories others can write: $writable"

. "$source/scripts/virtual-display.sh"
start_virtual_display "$work"
pids+=("$virtual_display_pid")
export QT_QPA_PLATFORM=xcb HOME=$work/home LD_LIBRARY_PATH=$build/lib
unset XDG_CACHE_HOME
mkdir -p "$HOME"
# The product settings of the root's installation, with the root's path.
mkdir -p "$work/product"
printf '[General]\nPath=%s\nInstallLanguageId=1033\n' "$share" >"$work/product/installed.ini"
export NORVANE_TM_SETTINGS=$work/product/installed.ini

# Installed but not configured: one message naming the missing file, exit code 2.
unshare --net -- "$root/usr/bin/norvane_dov11_v1_mgr" >"$work/unconfigured.log" 2>&1 &
program=$!
pids+=("$program")
box=$(timeout 60 xdotool search --sync --onlyvisible --name '^norvane_dov11_v1_mgr$' | head -n1) ||
    { cat "$work/unconfigured.log" >&2; fail "no message for the missing deployment settings"; }
# Keys go to the focused window: there is no window manager to give it.
xdotool windowfocus --sync "$box" key --clearmodifiers Return
status=0
wait "$program" || status=$?
[[ $status -eq 2 ]] ||
    { cat "$work/unconfigured.log" >&2; fail "unconfigured start ended with $status, not 2"; }
grep -q '/etc/norvane-token-manager/deployment.ini does not exist' "$work/unconfigured.log" ||
    { cat "$work/unconfigured.log" >&2; fail "the message does not name the missing file"; }

# Configured with the testbed's deployment and the installed language files: the main window.
TM_BINARY_DIR=$build "$source/testbed/ca/write-install" "$work/deployment" \
    --service-host 127.0.0.1:9 --download-host 127.0.0.1:9 --lang-dir "$share/lang" \
    >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "write-install"; }
export NORVANE_TM_SETTINGS=$work/deployment/product.ini NORVANE_SIM_STORE=$work/store
mkdir -p "$NORVANE_SIM_STORE"
# In a network namespace of its own, the program's one-copy marker (an abstract socket) is its own:
# a copy that another test of this user runs meanwhile cannot end it silently.
unshare --net -- "$root/usr/bin/norvane_dov11_v1_mgr" >"$work/configured.log" 2>&1 &
program=$!
pids+=("$program")
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Norvane Token Manager v1.0$' |
    head -n1) || { cat "$work/configured.log" >&2; fail "the installed program showed no window"; }
[[ -z ${TM_PACKAGE_SCREENSHOT:-} ]] || import -window "$window" "$TM_PACKAGE_SCREENSHOT"
xdotool windowfocus --sync "$window" key --clearmodifiers Escape
wait "$program" || fail "the installed program ended with $?"

# Removal leaves the administrator's settings file; purging takes it too.
dpkg_root --remove norvane-token-manager
listing >"$work/removed"
left=$(comm -13 "$work/before" "$work/removed" | tr '\n' '|')
[[ $left == "./etc|./etc/norvane-token-manager|./etc/norvane-token-manager/product.ini|" ]] ||
    fail "left after removal: $left"
dpkg_root --purge norvane-token-manager
listing >"$work/purged"
diff "$work/before" "$work/purged" >&2 || fail "left after purging"
echo "package installed, started, removed and purged"
