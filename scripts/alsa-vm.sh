#!/usr/bin/env bash
# Runs a command in a small virtual machine whose kernel has the ALSA sequencer, with the dummy
# "Midi Through" client (14:0): scripts/alsa-vm.sh COMMAND [ARGS...]
#
# The guest is this machine's own Debian kernel and file system: the root is shared read-only, the
# current folder writable at the same path, /tmp, /run and /dev/shm are empty tmpfs. The command
# runs as root in the current folder with this shell's environment; its standard output and error
# come back here as it writes them, and its exit status is the script's. No standard input.
#
# Environment: ALSA_VM_TIMEOUT (seconds for the whole run, 600), ALSA_VM_CPUS (2), ALSA_VM_MEMORY
# (MiB, 2048), ALSA_VM_CACHE (where the kernel and initramfs are cached, ~/.cache/quill-alsa-vm).
# KVM is used only when /dev/kvm opens and the processor has vmx or svm; otherwise the processor is
# emulated, so binaries must not be built for this machine's processor only (-march=native).
set -euo pipefail

die() {
  echo "alsa-vm: $*" >&2
  exit 125
}
[ $# -gt 0 ] || die "usage: scripts/alsa-vm.sh COMMAND [ARGS...]"

timeout_s=${ALSA_VM_TIMEOUT:-600}
cpus=${ALSA_VM_CPUS:-2}
memory=${ALSA_VM_MEMORY:-2048}
cache=${ALSA_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quill-alsa-vm}

# What the guest needs, by Debian package.
missing=()
for package in qemu-system-x86 linux-image-amd64 busybox-static alsa-utils; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  die "missing Debian packages: ${missing[*]} (scripts/setup.sh installs them, as root)"
fi
kernel_image=$(printf '%s\n' /boot/vmlinuz-*-amd64 | sort -V | tail -n 1)
kernel_version=${kernel_image#/boot/vmlinuz-}
if [ ! -e "$kernel_image" ] || [ ! -e "/lib/modules/$kernel_version/modules.dep" ]; then
  die "no kernel with modules in /boot and /lib/modules (Debian package linux-image-amd64)"
fi

# The kernel, uncompressed (it boots faster so), and an initramfs of a static busybox and the
# modules for the shared file systems and the sequencer, cached by kernel version and this script.
modules=(virtio_pci 9pnet_virtio 9p snd-hrtimer snd-seq-dummy)
stamp=$(cat "$0" /boot/config-"$kernel_version" | sha256sum | cut -c1-16)
image_dir=$cache/$kernel_version-$stamp
if [ ! -e "$image_dir/initramfs.cpio" ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/.build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # A bzImage holds the kernel compressed behind its setup code; the header says where.
  python3 - "$kernel_image" "$work/vmlinux.xz" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
setup_sectors = data[0x1F1] or 4
offset, length = struct.unpack_from("<II", data, 0x248)
start = (setup_sectors + 1) * 512 + offset
open(sys.argv[2], "wb").write(data[start:start + length])
EOF
  xz -dc "$work/vmlinux.xz" >"$work/vmlinux" 2>/dev/null || true  # the trailing size is no xz
  [ -s "$work/vmlinux" ] || die "could not uncompress $kernel_image"
  rm -f "$work/vmlinux.xz"

  root=$work/initramfs
  mkdir -p "$root"/{bin,dev,proc,sys,new,modules}
  cp /bin/busybox "$root/bin/busybox"
  # modules.dep lists a module's dependencies so that they load in reverse order.
  declare -A loaded=()
  order=()
  for name in "${modules[@]}"; do
    line=$(grep -E "(^|/)${name//-/[-_]}\\.ko(\\.[a-z]+)?:" "/lib/modules/$kernel_version/modules.dep") ||
      die "module $name is not in the kernel $kernel_version"
    read -r -a parts <<<"${line/:/}"
    for ((i = ${#parts[@]} - 1; i >= 1; i--)); do
      [ -n "${loaded[${parts[i]}]:-}" ] || { loaded[${parts[i]}]=1; order+=("${parts[i]}"); }
    done
    [ -n "${loaded[${parts[0]}]:-}" ] || { loaded[${parts[0]}]=1; order+=("${parts[0]}"); }
  done
  : >"$root/modules/order"
  for module in "${order[@]}"; do
    file=$(basename "$module")
    case "$file" in
      *.ko) cp "/lib/modules/$kernel_version/$module" "$root/modules/$file" ;;
      *.ko.xz) xz -dc "/lib/modules/$kernel_version/$module" >"$root/modules/${file%.xz}" ;;
      *.ko.zst) zstd -qdc "/lib/modules/$kernel_version/$module" >"$root/modules/${file%.zst}" ;;
      *) die "unknown module file $file" ;;
    esac
    line="${file%.ko*}.ko"
    # Two "Midi Through" ports, so that the tests have two sources.
    [ "${file%.ko*}" != snd-seq-dummy ] || line="$line ports=2"
    echo "$line" >>"$root/modules/order"
  done
  cat >"$root/init" <<'EOF'
#!/bin/busybox sh
# Loads the modules, mounts this machine's root read-only, the working folder writable and fresh
# tmpfs, runs the job in the new root and powers off. Every failure ends the machine at once.
b=/bin/busybox
fail() { echo "alsa-vm guest: $*"; $b reboot -f; }
$b mount -t proc proc /proc
$b mount -t devtmpfs dev /dev
while read -r m args; do $b insmod /modules/$m $args || fail "insmod $m"; done </modules/order
opts=trans=virtio,version=9p2000.L,msize=524288
$b mount -t 9p -o $opts,ro,cache=loose root /new || fail "mount of the root"
$b mount -t proc proc /new/proc
$b mount -t sysfs sys /new/sys
$b mount -t devtmpfs dev /new/dev
$b mkdir -p /new/dev/shm /new/dev/pts
$b mount -t tmpfs shm /new/dev/shm
$b mount -t tmpfs tmp /new/tmp
$b mount -t tmpfs run /new/run || fail "mount of /run"
$b mkdir -p /new/run/vm
$b mount -t 9p -o $opts job /new/run/vm || fail "mount of the job folder"
work=$($b cat /new/run/vm/folder)
[ -d "/new$work" ] || $b mkdir -p "/new$work"
$b mount -t 9p -o $opts work "/new$work" || fail "mount of $work"
$b chroot /new /bin/bash /run/vm/job >/new/run/vm/stdout 2>/new/run/vm/stderr </dev/null
echo $? >/new/run/vm/status.new && $b mv /new/run/vm/status.new /new/run/vm/status
$b sync
$b reboot -f
EOF
  chmod +x "$root/init"
  (cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null >"$work/initramfs.cpio") || die "cpio failed"
  rm -rf "$root"
  # Another run may have made the same image meanwhile; then that one stays.
  [ -e "$image_dir/initramfs.cpio" ] || rm -rf "$image_dir"
  mv -T "$work" "$image_dir" 2>/dev/null || rm -rf "$work"
  # Images for other versions of this script or other kernels, made over a day ago, go.
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name '*-*' ! -path "$image_dir" -mtime +0 \
    -exec rm -rf {} + 2>/dev/null || true
  trap - EXIT
fi

# One folder for this run: the job, its output and its status.
folder=$(pwd -P)
job=$(mktemp -d "${TMPDIR:-/tmp}/alsa-vm.XXXXXX")
qemu=
tails=()
cleanup() {
  # shellcheck disable=SC2317  # run by the traps
  for pid in $qemu "${tails[@]}"; do kill "$pid" 2>/dev/null || true; done
  # shellcheck disable=SC2317
  rm -rf "$job"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
echo "$folder" >"$job/folder"
{
  echo "set -e"
  export -p | grep -v -E '^declare -x (PWD|OLDPWD|SHLVL|_|TMPDIR)='
  printf 'cd %q\n' "$folder"
  printf 'set +e\nexec'
  printf ' %q' "$@"
  printf '\n'
} >"$job/job"
: >"$job/stdout"
: >"$job/stderr"

# KVM where the processor has the extensions and /dev/kvm opens (QEMU falls back to emulation
# when KVM still refuses); emulated on several threads otherwise.
accel=(-accel "tcg,thread=multi")
if grep -q -E '\b(vmx|svm)\b' /proc/cpuinfo && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  accel=(-accel kvm "${accel[@]}")
fi
security=none
[ "$(id -u)" -ne 0 ] || security=passthrough
share() {  # share TAG PATH [readonly]
  echo "-virtfs" "local,path=$2,mount_tag=$1,security_model=$security,multidevs=remap${3:+,readonly=on}"
}
# shellcheck disable=SC2046
timeout --kill-after=5 "$timeout_s" qemu-system-x86_64 \
  -nodefaults -no-user-config -nographic -no-reboot \
  "${accel[@]}" -cpu max -smp "$cpus" -m "$memory" \
  -kernel "$image_dir/vmlinux" -initrd "$image_dir/initramfs.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
  -serial "file:$job/console" -monitor none \
  $(share root / readonly) $(share job "$job") $(share work "$folder") \
  </dev/null >"$job/qemu" 2>&1 &
qemu=$!
tail -s 0.1 -n +1 -f --pid=$qemu "$job/stdout" &
tails+=($!)
tail -s 0.1 -n +1 -f --pid=$qemu "$job/stderr" >&2 &
tails+=($!)
qemu_status=0
wait $qemu || qemu_status=$?
qemu=
wait "${tails[@]}" 2>/dev/null || true
tails=()

if [ -s "$job/status" ]; then
  exit "$(cat "$job/status")"
fi
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
  echo "alsa-vm: the run took longer than $timeout_s s and was stopped (ALSA_VM_TIMEOUT)" >&2
else
  echo "alsa-vm: the guest ended without the command's status (qemu status $qemu_status)" >&2
fi
for f in qemu console; do
  if [ -s "$job/$f" ]; then
    echo "alsa-vm: --- $f, last lines:" >&2
    tail -n 30 "$job/$f" >&2
  fi
done
exit 125
