#!/usr/bin/env bash
# dist/check-deb-chroot.sh <ondrelle_*.deb> [chroot-dir]     (`make deb-chroot-check`, as root)
#
# Makes a fresh Debian 12 chroot with debootstrap from Debian's archive, installs the package there
# with `apt-get install ./ondrelle_*.deb` (which pulls in what Depends names, and nothing more) plus
# xvfb and trayer, and starts /usr/bin/ondrelle under xvfb-run with a tray: the program must
# register its control itself and stay up. Takes several minutes and needs the network, so it is
# not part of `make test`. The chroot is removed afterwards unless KEEP_CHROOT=1.
set -euo pipefail
deb=$(realpath -- "${1:?package}")
root=${2:-$(mktemp -d /var/tmp/ondrelle-chroot.XXXXXX)}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[[ $(id -u) -eq 0 ]] || { echo "needs root (debootstrap, chroot)" >&2; exit 1; }

cleanup() {
  for m in proc dev/pts dev; do umount -l "$root/$m" 2>/dev/null || true; done
  [[ ${KEEP_CHROOT:-0} == 1 ]] || rm -rf --one-file-system -- "$root"
}
trap cleanup EXIT
chmod 755 "$root" # mktemp makes it private; the chroot's users must reach its /

debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
rm -f -- "$root.debootstrap.log"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp -- "$deb" "$root/tmp/"

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  bash -euo pipefail -c '
    apt-get update -qq
    apt-get install -y -qq ./tmp/'"$(basename -- "$deb")"' >/tmp/apt.log
    apt-get install -y -qq --no-install-recommends xvfb xauth trayer >>/tmp/apt.log
    useradd --create-home tester
    su tester -c "
      cd ~
      xvfb-run -a -s \"-screen 0 1024x768x24\" bash -c \"
        trayer --edge top --align left --widthtype pixel --width 120 --height 32 &
        ondrelle & pid=\\\$!
        for i in \\\$(seq 1 50); do
          grep -qs Ondrelle.ocx ~/.local/share/ondrelle/drive_c/windows/classes.reg && break
          sleep 0.2
        done
        sleep 3
        kill -0 \\\$pid || { echo the program ended early; exit 1; }
        kill -TERM \\\$pid; wait \\\$pid; code=\\\$?
        grep -qs /usr/lib/ondrelle/Ondrelle.ocx ~/.local/share/ondrelle/drive_c/windows/classes.reg ||
          { echo the control was not registered; exit 1; }
        test -f ~/.config/ondrelle/Ondrelle.ini || { echo no settings in ~/.config/ondrelle; exit 1; }
        exit \\\$code
      \"
    "
  '
echo "The package installs in a fresh Debian 12 chroot and the program starts there."
