#!/bin/sh
# Generates the decoder's oracle set into OUTDIR: Baseline (and a few Main
# CAVLC) streams from the x264 CLI and from GStreamer's openh264enc over
# synthetic sources, and for each stream ffmpeg's decoded I420 frames. One
# line per stream goes to OUTDIR/streams.txt: name, display width, display
# height.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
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

openh264_stream() {  # name width height frames encoder-properties...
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
# Slices of one picture ordering their lists apart: every second slice of a
# P picture gets a list modification (reorder_lists.py) over x264's slices.
x264_stream x264_vga_slices_lists 640 480 12 --slices 4 --ref 4
python3 "$here/reorder_lists.py" x264_vga_slices_lists.264 x264_vga_slices_lists.tmp
mv x264_vga_slices_lists.tmp x264_vga_slices_lists.264
openh264_stream openh264_qcif 176 144 20
openh264_stream openh264_vga_slices 640 480 8 slice-mode=n-slices num-slices=4 bitrate=2000000
openh264_stream openh264_crop 320 180 12 gop-size=5

while read -r name w h; do
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$name.264" -f rawvideo -pix_fmt yuv420p \
        "$name.ref.yuv"
done < streams.txt
