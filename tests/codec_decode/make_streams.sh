#!/bin/sh
# Generates the decoder's oracle set into OUTDIR: Baseline, Main and High
# streams (CAVLC and CABAC) from the x264 CLI, ffmpeg's libx264 and
# GStreamer's openh264enc over synthetic sources, and for each stream
# ffmpeg's decoded I420 frames. One
# line per stream goes to OUTDIR/streams.txt: name, display width, display
# height.
# Making the set takes minutes of encoding, yet its bytes follow only from
# this script, its helpers and the encoders with the libraries they load: a
# set made before under the same key is taken from the cache folder
# (${XDG_CACHE_HOME:-~/.cache}/vemba/codec_decode_streams), like the
# compiler's cache, and a set made anew is kept there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
rm -rf "$out"
mkdir -p "$(dirname "$out")"

# Copies folder $1 to $2 as hard links where both are on one file system.
# Nothing writes into a set once made, and a new set starts from new files.
copy_set() {
    cp -al "$1" "$2" 2>/dev/null || { rm -rf "$2" && cp -R "$1" "$2"; }
}

set_key() {
    gst_plugins=$(for element in videotestsrc openh264enc h264parse; do
        gst-inspect-1.0 "$element" | awk '$1 == "Filename" { print $2 }'
    done)
    {
        cat "$here/make_streams.sh" "$here/rewrite_stream.py" "$here/reorder_lists.py"
        x264 --version
        ffmpeg -hide_banner -version
        gst-launch-1.0 --version
        python3 --version
        for tool in $(command -v x264 ffmpeg gst-launch-1.0) $gst_plugins; do
            echo "$tool"
            ldd "$tool" | awk '$3 ~ /^\// { print $3 }'
        done | xargs readlink -f | sort -u | xargs md5sum
    } | md5sum | cut -d' ' -f1
}

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vemba/codec_decode_streams
key=$(set_key)
if [ -d "$cache/$key" ] && copy_set "$cache/$key" "$out"; then
    echo "make_streams.sh: the set from $cache/$key"
    exit 0
fi
rm -rf "$out"
mkdir -p "$out"
cd "$out"

x264_stream() {  # name width height frames x264-options...
    x264_profile_stream baseline "$@"
}

x264_profile_stream() {  # profile name width height frames x264-options...
    profile=$1 name=$2 w=$3 h=$4 n=$5
    shift 5
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" \
        -frames:v "$n" -pix_fmt yuv420p "$name.y4m"
    x264 --quiet --profile "$profile" "$@" -o "$name.264" "$name.y4m" 2>/dev/null
    rm -f "$name.y4m"
    echo "$name $w $h" >> streams.txt
}

libx264_stream() {  # name width height frames profile x264-params
    name=$1 w=$2 h=$3 n=$4
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" \
        -frames:v "$n" -pix_fmt yuv420p -c:v libx264 -profile:v "$5" -x264-params "$6" -f h264 \
        "$name.264"
    echo "$name $w $h" >> streams.txt
}

# Streams in formats the decoder refuses, one line each in unsupported.txt:
# name, then the words h264dec prints.
unsupported_stream() {  # name pixel-format size x264-params text...
    name=$1 format=$2 size=$3 params=$4
    shift 4
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25" \
        -frames:v 2 -pix_fmt "$format" -c:v libx264 -x264-params "$params" -f h264 "$name.264"
    echo "$name $*" >> unsupported.txt
}

openh264_stream() {  # name width height frames encoder-properties...  # name width height frames encoder-properties...
    name=$1 w=$2 h=$3 n=$4
    shift 4
    gst-launch-1.0 -q videotestsrc num-buffers="$n" pattern=smpte \
        ! "video/x-raw,width=$w,height=$h,framerate=25/1" ! openh264enc "$@" ! h264parse \
        ! "video/x-h264,stream-format=byte-stream,alignment=au" ! filesink location="$name.264" \
        > /dev/null 2>&1
    echo "$name $w $h" >> streams.txt
}

x264_stream x264_qcif_ref1 176 144 30 --ref 1 --keyint 12
x264_stream x264_cif_ref16 352 288 20 --ref 16 --crf 18
x264_stream x264_vga_slices_deblock 640 480 12 --slices 4 --deblock -3:2 --ref 3
x264_stream x264_720p_deblock 1280 720 6 --ref 4 --deblock 2:-1
x264_stream x264_crop_constrained 200 120 20 --constrained-intra --slices 3 --crf 14
x264_stream x264_sliced_nodeblock 320 240 12 --slice-max-size 400 --no-deblock --qp 40
x264_stream x264_high_qp 176 144 10 --qp 51
# Up to Main profile, CAVLC, P only: explicit weights on x264's offset
# duplicates of the references (--weightp 2), weighted_pred_flag set but no
# fade to weight (--weightp 1), no weighting (comes out Baseline)
main_cavlc="--no-cabac --bframes 0 --keyint 5 --no-scenecut"
x264_profile_stream main x264_main_weightp2 176 144 10 $main_cavlc --weightp 2
x264_profile_stream main x264_main_weightp1 176 144 10 $main_cavlc --weightp 1
x264_profile_stream main x264_main_weightp0 176 144 10 $main_cavlc --weightp 0
# B pictures (High profile): direct prediction, implicit and explicit
# weights, pyramids, many and single references, reordering commands, one
# stream per setting and entropy coder over a fading source (so that
# weights are sent). The names are x264_b_<setting>_<coder>; the oracle
# test lists the same settings.
coders="cavlc cabac"
b_setting() {  # setting frames x264-options...
    setting=$1 n=$2
    shift 2
    for coder in $coders; do
        entropy=""
        [ "$coder" = cavlc ] && entropy="--no-cabac"
        name="x264_b_${setting}_${coder}"
        ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
            -i "testsrc2=size=176x144:rate=25,fade=in:0:8,fade=out:14:8" -frames:v "$n" \
            -pix_fmt yuv420p "$name.y4m"
        x264 --quiet --profile high --threads 1 $entropy "$@" -o "$name.264" "$name.y4m" \
            2>/dev/null
        rm -f "$name.y4m"
        echo "$name 176 144" >> streams.txt
    done
}
b_setting bframes1 16 --bframes 1 --b-pyramid none
b_setting spatial 20 --bframes 3 --b-pyramid none --direct spatial --slices 3
b_setting temporal_strict 20 --bframes 3 --b-pyramid strict --direct temporal
b_setting auto_normal_adapt 24 --bframes 3 --b-pyramid normal --direct auto --b-adapt 2
b_setting noweightb 16 --bframes 2 --no-weightb --weightp 0
b_setting weightp1 20 --bframes 2 --weightp 1 --direct temporal
b_setting weightp2 20 --bframes 3 --weightp 2
b_setting ref1 16 --bframes 2 --ref 1
b_setting ref8 24 --bframes 3 --ref 8 --direct temporal
b_setting no8x8dct 16 --bframes 2 --no-8x8dct
# Non-IDR I pictures with leading B pictures, reordering commands.
b_setting opengop 24 --bframes 3 --ref 4 --keyint 8 --open-gop
# Rewritten streams (rewrite_stream.py): the IDR picture turned into a
# long-term reference (one more reference frame in the SPS keeps every
# short-term one x264 refers to), so that temporal direct and implicit
# weights meet a long-term co-located picture; and explicit weights in B
# slices, which x264 never sends.
b_setting longterm 24 --bframes 3 --b-pyramid none --weightp 0 --ref 3 --direct temporal
b_setting explicitb 20 --bframes 3 --ref 4 --direct temporal
for coder in $coders; do
    for rewrite in longterm:long-term explicitb:explicit-b; do
        name="x264_b_${rewrite%%:*}_${coder}"
        python3 "$here/rewrite_stream.py" "${rewrite#*:}" "$name.264" "$name.new.264"
        mv "$name.new.264" "$name.264"
    done
done

# MBAFF frames over interlaced content (two fields of a 50 Hz source woven
# into each frame), so that x264 codes pairs of both kinds side by side and
# above each other: P only, B pictures with explicit and implicit weights,
# bottom field first, temporal direct over a pyramid, 8x8 transform off, many
# slices with deblocking offsets, an odd number of pair rows (cropped and
# not), and --fake-interlaced (frame pairs only). The names are
# x264_mbaff_<setting>_<coder>; the oracle test lists the same settings.
mbaff_setting() {  # setting width height frames x264-options...
    setting=$1 w=$2 h=$3 n=$4
    shift 4
    source="woven_${w}x${h}_$n.y4m"  # one source per size, shared
    [ -f "$source" ] || ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "testsrc2=size=${w}x${h}:rate=50,interlace=scan=tff,fade=in:0:6" -frames:v "$n" \
        -pix_fmt yuv420p "$source"
    for coder in $coders; do
        entropy=""
        [ "$coder" = cavlc ] && entropy="--no-cabac"
        name="x264_mbaff_${setting}_${coder}"
        x264 --quiet --profile high --threads 1 $entropy "$@" -o "$name.264" "$source" \
            2>/dev/null
        echo "$name $w $h" >> streams.txt
    done
}
mbaff_setting p 320 240 12 --tff --bframes 0 --weightp 2 --ref 3
mbaff_setting b_bff 320 240 12 --bff --bframes 3 --weightp 2
mbaff_setting temporal 320 240 12 --tff --bframes 3 --b-pyramid normal --direct temporal --ref 4
mbaff_setting no8x8dct 320 240 12 --tff --bframes 2 --no-8x8dct
mbaff_setting slices 320 240 12 --tff --bframes 2 --slices 5 --deblock -2:3
mbaff_setting odd_rows 176 224 10 --tff --bframes 2 --qp 40
mbaff_setting odd_cropped 176 208 10 --tff --bframes 2
mbaff_setting fake 320 240 12 --fake-interlaced --bframes 2
rm -f woven_*.y4m

# CABAC, P only (--bframes 0 --weightp 0), Main and High: slice QP 0 (CRF
# without lossless), 20 and 51; each cabac_init_idc (libx264's parameter);
# many slices; 8x8 transform on and off; scaling matrices; constrained intra;
# intra refresh; 16 references; the smallest picture and two large ones.
cabac="--bframes 0 --weightp 0"
x264_profile_stream main cabac_main_qcif 176 144 20 $cabac --keyint 8
x264_profile_stream high cabac_high_cif 352 288 12 $cabac --keyint 6
x264_profile_stream high cabac_high_no8x8_slices 320 240 10 $cabac --no-8x8dct --slices 6 --qp 26
x264_profile_stream main cabac_slice_max_size 320 240 8 $cabac --slice-max-size 400 --qp 30
x264_profile_stream high cabac_qp0 352 288 6 $cabac --crf 1 --qpmin 0 --qpmax 0
x264_profile_stream high cabac_qp51 176 144 10 $cabac --qp 51
x264_profile_stream high cabac_cqm_jvt 320 240 8 $cabac --cqm jvt
# A custom matrix: every list a different ramp.
awk 'BEGIN {
    split("INTRA4X4_LUMA INTRA4X4_CHROMAU INTRA4X4_CHROMAV INTER4X4_LUMA INTER4X4_CHROMAU INTER4X4_CHROMAV", m4, " ");
    for (k = 1; k <= 6; ++k) { printf "%s =\n", m4[k]; for (i = 0; i < 16; ++i) printf "%d%s", 6 + 3 * k + 2 * i, i == 15 ? "\n" : ","; }
    split("INTRA8X8_LUMA INTER8X8_LUMA", m8, " ");
    for (k = 1; k <= 2; ++k) { printf "%s =\n", m8[k]; for (i = 0; i < 64; ++i) printf "%d%s", 8 + 4 * k + i, i == 63 ? "\n" : ","; }
}' > custom.cqm
x264_profile_stream high cabac_cqm_file 320 240 8 $cabac --cqmfile custom.cqm
x264_profile_stream main cabac_constrained_intra 320 240 10 $cabac --constrained-intra --qp 24
x264_profile_stream main cabac_intra_refresh 320 240 15 $cabac --intra-refresh --keyint 8
x264_profile_stream main cabac_ref16 352 288 20 $cabac --ref 16
x264_profile_stream high cabac_16x16 16 16 12 $cabac
x264_profile_stream high cabac_1366x768 1366 768 3 $cabac
x264_profile_stream high cabac_1080p 1920 1080 2 $cabac
libx264_stream cabac_idc1 320 240 8 high cabac-idc=1:bframes=0:weightp=0:qp=20
libx264_stream cabac_idc2 320 240 8 high cabac-idc=2:bframes=0:weightp=0:qp=40
# Slices of one picture ordering their lists apart: every second slice of a
# P picture gets a list modification (reorder_lists.py) over x264's slices.
x264_stream x264_vga_slices_lists 640 480 12 --slices 4 --ref 4
python3 "$here/reorder_lists.py" x264_vga_slices_lists.264 x264_vga_slices_lists.tmp
mv x264_vga_slices_lists.tmp x264_vga_slices_lists.264
# The same over B pictures with temporal direct (Main, CAVLC, no deblocking,
# four slices of 300 MBs): the co-located P pictures' odd slices order their
# lists apart. ffmpeg keeps one table per picture, with frame threads the
# first slice's: its decode is the oracle for the even slices only.
x264_profile_stream main x264_b_temporal_slices_lists 640 480 16 --no-cabac --bframes 2 \
    --b-pyramid none --direct temporal --slices 4 --ref 4 --weightp 0 --no-deblock
python3 "$here/reorder_lists.py" x264_b_temporal_slices_lists.264 x264_b_temporal_slices_lists.tmp
mv x264_b_temporal_slices_lists.tmp x264_b_temporal_slices_lists.264
ffmpeg -nostdin -hide_banner -loglevel error -y -threads 4 -thread_type frame \
    -i x264_b_temporal_slices_lists.264 -f rawvideo -pix_fmt yuv420p \
    x264_b_temporal_slices_lists.first_lists.yuv
openh264_stream openh264_qcif 176 144 20
openh264_stream openh264_vga_slices 640 480 8 slice-mode=n-slices num-slices=4 bitrate=2000000
openh264_stream openh264_crop 320 180 12 gop-size=5

unsupported_stream unsupported_422 yuv422p 64x48 qp=20 unsupported chroma format 2
unsupported_stream unsupported_444 yuv444p 64x48 qp=20 unsupported chroma format 3
unsupported_stream unsupported_gray gray 64x48 qp=20 unsupported chroma format 0
unsupported_stream unsupported_10bit yuv420p10le 64x48 qp=20 unsupported bit depth 10
unsupported_stream unsupported_lossless yuv420p 64x48 qp=0 unsupported lossless coding
# 8K at level 6.2: above the largest picture decoded.
unsupported_stream unsupported_8k yuv420p 8192x4320 qp=40:level=6.2 unsupported picture size 8192x4320

while read -r name w h; do
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$name.264" -f rawvideo -pix_fmt yuv420p \
        "$name.ref.yuv"
done < streams.txt

# Kept under a temporary name first, so that a set cut short is never taken;
# sets of earlier keys go.
if mkdir -p "$cache" && copy_set "$out" "$cache/$key.$$" && mv -T "$cache/$key.$$" "$cache/$key"; then
    find "$cache" -mindepth 1 -maxdepth 1 ! -name "$key" -exec rm -rf {} +
    echo "make_streams.sh: the set kept in $cache/$key"
else
    rm -rf "$cache/$key.$$"
    echo "make_streams.sh: could not keep the set in $cache; the next run makes it anew" >&2
fi
