#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 root made with debootstrap and starts it there:
# the package's own dependencies must be enough. Needs root and the Debian mirror, and takes some
# minutes. The package is the argument, else the one in dist/ (made by scripts/package.sh when
# there is none). The root stays in build-debcheck/ for a look; the next run makes it afresh.
set -euo pipefail
# Restarted as root from the folder it was started in, where its own name and the package's lead.
[ "$(id -u)" -eq 0 ] || exec sudo -- "$0" "$@"
deb="${1:-}"
if [ -n "$deb" ]; then
  deb=$(realpath -e -- "$deb" 2>/dev/null) || { echo "No such package: $1" >&2; exit 1; }
fi
cd "$(dirname "$0")/.."
. scripts/private-folder.sh

mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
work=$PWD/build-debcheck
root=$work/bookworm

if [ -z "$deb" ]; then
  deb=$(ls -t dist/nivex-tool_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    scripts/package.sh
    deb=$(ls -t dist/nivex-tool_*.deb | head -n 1)
  fi
fi
[ -f "$deb" ] || { echo "No such package: $deb" >&2; exit 1; }

mounted() { grep -c " $root/" /proc/mounts || true; }

unmount_all() {
  # Whatever still runs in the root holds its mounts: end it first.
  local link pid
  for link in /proc/[0-9]*/root; do
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] || continue
    pid=${link#/proc/}
    pid=${pid%/root}
    kill -KILL "$pid" 2>/dev/null || true
  done
  local m
  for m in dev/pts dev proc; do
    if mountpoint -q "$root/$m"; then
      umount "$root/$m" || umount -l "$root/$m"
    fi
  done
}
trap unmount_all EXIT

# A root left by a run that was killed may still have its mounts: never delete through them.
unmount_all
if [ "$(mounted)" -ne 0 ]; then
  echo "Something is still mounted under $root; not removing it." >&2
  exit 1
fi
# The root is made inside a folder of root's alone: nobody else can reach its /tmp, which
# debootstrap leaves open to all, nor anything else in it.
fresh_private_dir "$work"

# The package is copied at once into that folder and checked there: whoever can write its path
# can no longer choose what is installed minutes later, after debootstrap.
kept=$work/package
fresh_private_dir "$kept"
name=$(basename -- "$deb")
case $name in
  nivex-tool_*_*.deb) ;;
  *) echo "$deb is not named as a nivex-tool package (nivex-tool_VERSION_ARCH.deb): refused" >&2; exit 1 ;;
esac
cp -- "$deb" "$kept/$name"
deb=$kept/$name
chmod 400 "$deb"
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Package)" = nivex-tool ] || { echo "$name is no nivex-tool package: refused" >&2; exit 1; }
if [ "$(dpkg-deb -f "$deb" Version)" != "$version" ] ||
    [ "$name" != "nivex-tool_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ]; then
  echo "$name is not version $version of this tree, as its name and its control file must both say: refused" >&2
  exit 1
fi
hash=$(sha256sum <"$deb" | cut -d' ' -f1)
echo "== Package: $name, version $version, SHA-256 $hash"

command -v debootstrap >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
}

# The chroot's user has a uid that no account of this machine has: no user here can reach its
# processes, nor through their /proc/PID/root this root's 0700 tree.
tech_uid=
for candidate in $(seq 64999 -1 20000); do
  if ! getent passwd "$candidate" >/dev/null && ! getent group "$candidate" >/dev/null &&
      [ -z "$(find /proc -maxdepth 1 -user "$candidate" -print -quit 2>/dev/null)" ]; then
    tech_uid=$candidate
    break
  fi
done
[ -n "$tech_uid" ] || { echo "No free uid for the chroot's user" >&2; exit 1; }

echo "== debootstrap: Debian 12 (bookworm), minbase, from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 20 "$work/debootstrap.log" >&2
  exit 1
}

# The root's /proc is its own, mounted when it starts (below): through the host's, root inside
# would reach every process of the host and their roots.
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
# Written as new files, never through what is at their names.
rm -f "$root/etc/resolv.conf" "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Nothing installed here may start a service.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
# The package and the script that checks it, in a new folder of root's alone inside the root.
staged=$(stage_package "$root" "$deb")
[ "$(sha256sum <"$root$staged" | cut -d' ' -f1)" = "$hash" ] || { echo "The staged package is not the one checked" >&2; exit 1; }

cat >"$root/nivex-check/check-inside.sh" <<'INSIDE'
#!/bin/sh
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
fail() { echo "FAILED: $*"; exit 1; }
deb=$1
tech_uid=$2
cd /nivex-check

echo "== apt-get install $deb (its Depends alone, no Recommends)"
apt-get update -qq
apt-get install -y -q --no-install-recommends "$deb" >apt.log 2>&1 || {
  tail -n 30 apt.log; fail "apt-get install"
}
echo "packages set up: $(grep -c '^Setting up' apt.log)"
dpkg-query -W -f='${Package} ${Version} ${Status}\n' nivex-tool

echo "== installed files"
for f in /usr/bin/nivex-tool /usr/bin/nivex-cli /usr/bin/torvel-sim /usr/share/applications/nivex-tool.desktop \
         /usr/share/icons/hicolor/64x64/apps/nivex-tool.png /usr/share/man/man1/nivex-tool.1.gz \
         /usr/share/man/man1/nivex-cli.1.gz /usr/share/man/man1/torvel-sim.1.gz \
         /usr/share/doc/nivex-tool/copyright /usr/share/doc/nivex-tool/changelog.gz; do
  [ -f "$f" ] || fail "missing $f"
  echo "$f"
done
plugin=$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' | head -n 1)
[ -n "$plugin" ] || fail "no Qt xcb platform plugin"
for f in /usr/bin/nivex-tool /usr/bin/nivex-cli /usr/bin/torvel-sim "$plugin"; do
  if ldd "$f" | grep 'not found'; then fail "unresolved libraries of $f"; fi
done
echo "every library of nivex-tool, nivex-cli, torvel-sim and $plugin resolves"
fc-match "Liberation Sans" | sed 's/^/fc-match Liberation Sans: /'

echo "== torvel-sim --help"
torvel-sim --help >sim-help.txt 2>&1 || { cat sim-help.txt; fail "torvel-sim --help"; }
head -n 5 sim-help.txt
echo "... ($(wc -l <sim-help.txt) lines, exit status 0)"

echo "== tools for the check: xvfb xauth xdotool desktop-file-utils"
apt-get install -y -q --no-install-recommends xvfb xauth xdotool desktop-file-utils >apt-tools.log 2>&1 || {
  tail -n 30 apt-tools.log; fail "installing the check tools"
}
desktop-file-validate /usr/share/applications/nivex-tool.desktop || fail "desktop entry"
echo "desktop-file-validate: no complaints"

# Started as the menu starts it: the entry's Exec line, by an ordinary user.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/nivex-tool.desktop)
echo "Exec line: $exec_line -> $(command -v "$exec_line")"
useradd -m -u "$tech_uid" -U tech
# The user's part runs from a new folder that only root can write to, and writes its log in its
# own home.
gui=$(mktemp -d /nivex-gui.XXXXXX)
chmod 755 "$gui"
cat >"$gui/gui-check.sh" <<GUI
#!/bin/sh
log=\$HOME/nivex-tool.log
$exec_line >"\$log" 2>&1 &
pid=\$!
win=\$(timeout 30 xdotool search --sync --onlyvisible --name '^Nivex Tool\$' | head -n 1) || true
[ -n "\$win" ] || { echo "no window titled Nivex Tool"; cat "\$log"; kill \$pid; exit 1; }
echo "window \$win titled: \$(xdotool getwindowname \$win)"
xdotool getwindowgeometry \$win
sleep 5
kill -0 \$pid || { echo "nivex-tool ended"; cat "\$log"; exit 1; }
echo "nivex-tool (pid \$pid) still running 5 s after its window showed; ending it"
kill \$pid
wait \$pid || true
if [ -s "\$log" ]; then
  echo "its output:"
  sed 's/^/  /' "\$log"
fi
GUI
chmod 755 "$gui/gui-check.sh"
echo "== nivex-tool on a virtual screen (xvfb-run), as user tech"
su tech -s /bin/sh -c "cd && timeout 90 xvfb-run -a -s '-screen 0 1280x1024x24' $gui/gui-check.sh" \
  || fail "nivex-tool did not start"
echo "== all checks passed"
INSIDE
chmod 700 "$root/nivex-check/check-inside.sh"

# In a PID namespace of its own with a /proc of that namespace, in a mount namespace that takes the
# mount with it when the check ends.
unshare --pid --fork --mount --propagation private --mount-proc="$root/proc" \
  chroot "$root" /nivex-check/check-inside.sh "$staged" "$tech_uid"
