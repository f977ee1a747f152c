#!/bin/sh
# Makes the receive path's interop clips in OUTDIR: x264 Baseline streams in
# Matroska (so GStreamer's payloader gets frame times) and ffmpeg's decoded
# I420 frames of each: "short" (50 frames) and "long" (125 frames), one IDR
# picture every 10, one slice a picture (the IDR slices travel as FU-A
# fragments). The payloader repeats SPS and PPS before every IDR slice, so
# the clips keep one slice a picture: parameter sets between the slices of
# one picture would start a new access unit.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"
for clip in short:50:baseline long:125:baseline cabac:50:high; do
    name=${clip%%:*}
    rest=${clip#*:}
    frames=${rest%%:*}
    profile=${rest##*:}
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25" \
        -frames:v "$frames" -pix_fmt yuv420p source.y4m
    x264 --quiet --profile "$profile" --bframes 0 --weightp 0 --keyint 10 --fps 25 \
        -o "$name.mkv" source.y4m 2>/dev/null
    rm -f source.y4m
done
for clip in short long cabac; do
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip.mkv" -f rawvideo -pix_fmt yuv420p "$clip.yuv"
done
