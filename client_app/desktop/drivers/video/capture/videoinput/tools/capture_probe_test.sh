#!/usr/bin/env bash
# capture_probe over the synthetic camera: the listing names it, and the raw
# frames equal what ffmpeg makes of the clip turned upside down and converted
# from BGR to RGB (the order a callback object receives frames in).
set -euo pipefail
probe=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 2 \
  -f rawvideo -pix_fmt bgr24 clip.bgr
ffmpeg -loglevel error -f rawvideo -pix_fmt bgr24 -s 64x48 -i clip.bgr -vf vflip \
  -f rawvideo -pix_fmt rgb24 expected2.rgb
# Three frames from a two-frame clip: it loops (the first frame may come
# before the callback is enabled, so either frame may come first).
frame=$((64 * 48 * 3))
head -c $frame expected2.rgb | cat expected2.rgb - >expected_a.rgb
tail -c $frame expected2.rgb | cat - expected2.rgb >expected_b.rgb

export VEMBA_SYNTHETIC_CAMERA="$dir/clip.bgr:64x48"
"$probe" --list >list.txt
grep -q "SETUP: 0) Synthetic camera" list.txt || { cat list.txt; echo "listing lacks the camera"; exit 1; }
grep -q "SETUP: 1 Device(s) found" list.txt || { cat list.txt; echo "wrong count"; exit 1; }

"$probe" --raw 3 frames.rgb 2>raw.txt || { cat raw.txt; exit 1; }
cmp -s frames.rgb expected_a.rgb || cmp frames.rgb expected_b.rgb

# Without the variable and without /dev/video*, nothing is listed.
if ! ls /dev/video* >/dev/null 2>&1; then
  unset VEMBA_SYNTHETIC_CAMERA
  "$probe" --list >none.txt
  grep -q "SETUP: 0 Device(s) found" none.txt || { cat none.txt; echo "a camera appeared"; exit 1; }
fi
echo "capture_probe: ok"
