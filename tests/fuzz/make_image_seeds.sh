#!/usr/bin/env bash
# Writes the seeds of the image-format fuzz targets into OUT/<target>/: one
# small file per container format qemu-img makes (cut to the bytes the probe
# reads: the header, the names it points at, a VHD footer), and headers made
# here for the formats qemu-img cannot make (HDX, HDI, Bochs, LUKS).
#   make_image_seeds.sh OUT
set -euo pipefail
out=$1
probe=$out/fuzz_image_probe header=$out/fuzz_header_image
mkdir -p "$probe" "$header"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
make() { qemu-img create -q "$@" >/dev/null; }
keep() { head -c "$2" "$1" >"$probe/$3"; }  # FILE BYTES SEED

make -f raw base.raw 1M
make -f vmdk base.vmdk 1M
make -f qcow2 -b base.raw -F raw q2.qcow2 && keep q2.qcow2 1024 qcow2_backing
make -f qcow2 -o data_file=data.raw,data_file_raw=on q2d.qcow2 1M && keep q2d.qcow2 512 qcow2_data_file
make -f qcow q1.qcow 1M && keep q1.qcow 560 qcow
make -f qed -b base.raw -F raw qed.qed && keep qed.qed 1024 qed_backing
make -f vpc -o subformat=dynamic vd.vhd 1M && keep vd.vhd 512 vhd_dynamic
# A fixed VHD: raw sectors, then the footer in the last 512 bytes.
make -f vpc -o subformat=fixed vf.vhd 1M
{ head -c 512 vf.vhd; tail -c 512 vf.vhd; } >"$probe/vhd_fixed"
make -f vhdx vx.vhdx 1M && keep vx.vhdx 512 vhdx
make -f vdi vdi.vdi 1M && keep vdi.vdi 512 vdi
make -f parallels p.hds 1M && keep p.hds 512 parallels
make -f vmdk -o subformat=monolithicFlat flat.vmdk 1M && keep flat.vmdk 512 vmdk_descriptor
# A sparse VMDK whose embedded descriptor (sector 1 on) names its parent;
# the descriptor's size in the header is cut to the two sectors kept.
make -f vmdk -b base.vmdk -F vmdk sparse.vmdk 1M
head -c 1536 sparse.vmdk >"$probe/vmdk_parent"
printf '\x02\0\0\0\0\0\0\0' | dd of="$probe/vmdk_parent" bs=1 seek=$((0x24)) conv=notrunc status=none

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
# HDX: signature, data size (64), sector size, sectors, heads, cylinders, two
# reserved words. HDI: reserved, drive type, header size, data size, sector
# size, sectors, heads, cylinders. Arguments: cylinders heads sectors [header size].
hdx() { printf 'YTDD \xa8\x78\xd7'; le32 $(($1 * $2 * $3 * 512)); le32 0; le32 512; le32 "$3"; le32 "$2"; le32 "$1"; le32 0; le32 0; }
hdi() { le32 0; le32 0; le32 "$4"; le32 $(($1 * $2 * $3 * 512)); le32 512; le32 "$3"; le32 "$2"; le32 "$1"; }
{ hdx 1 1 1; head -c 512 /dev/zero; } >"$probe/hdx"
{ hdi 1 1 1 512; head -c $((512 - 32 + 512)) /dev/zero; } >"$probe/hdi"
printf 'Bochs Virtual HD Image\0Redolog\0' >"$probe/bochs"
{ printf 'LUKS\xba\xbe\0\x01'; head -c 504 /dev/zero; } >"$probe/luks"
# The header target: the file's size (64 bits), then the header.
{ le32 $((40 + 20 * 4 * 17 * 512)); le32 0; hdx 20 4 17; } >"$header/hdx"
{ le32 $((4096 + 20 * 4 * 17 * 512)); le32 0; hdi 20 4 17 4096; } >"$header/hdi"
{ le32 0; le32 1; hdi 1024 255 63 512; } >"$header/hdi_past_4g"
