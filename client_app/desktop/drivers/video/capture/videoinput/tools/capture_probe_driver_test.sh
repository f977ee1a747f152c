#!/usr/bin/env bash
# capture_probe's driver road over the synthetic camera: the I420 frames that
# the camera driver hands the encoder agree, within 2 per sample, with what
# ffmpeg's BT.601 conversion makes of the same crop of the clip (turned as the
# driver turns it at that rotation).
set -euo pipefail
probe=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/data" "$dir/config"
cd "$dir"
export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"

# A smooth moving picture: the chroma of a 2x2 block is then its mean in
# either conversion.
ffmpeg -loglevel error -f lavfi -i "gradients=size=640x480:rate=30:speed=0.05" -frames:v 3 \
  -f rawvideo -pix_fmt bgr24 clip.bgr
export VEMBA_SYNTHETIC_CAMERA="$dir/clip.bgr:640x480"

# rotation, the crop of the 640x480 camera frame, then how the driver turns it
# (a quarter turn either way takes the straight crop, a half or no turn the
# transposed one).
cases=(
  "90 crop=480:320:80:80"
  "270 crop=480:320:80:80"
  "0 crop=320:480:160:0,transpose=cclock"
  "180 crop=320:480:160:0,transpose=cclock"
)
for c in "${cases[@]}"; do
  read -r rotation filter <<<"$c"
  "$probe" --size 480x320 --rotation "$rotation" --frames 4 "probe_$rotation.yuv" \
    >"size_$rotation.txt" 2>"probe_$rotation.log" || { cat "probe_$rotation.log"; exit 1; }
  # The capture library's own diagnostics come first on standard output.
  [ "$(tail -n 1 "size_$rotation.txt")" = 480x320 ] || { cat "size_$rotation.txt"; exit 1; }
  ffmpeg -loglevel error -f rawvideo -pix_fmt bgr24 -s 640x480 -i clip.bgr -vf "$filter" \
    -sws_flags area+accurate_rnd -pix_fmt yuv420p -f rawvideo "ffmpeg_$rotation.yuv"
  python3 - "probe_$rotation.yuv" "ffmpeg_$rotation.yuv" "$rotation" <<'PY'
import sys
probe = open(sys.argv[1], "rb").read()
oracle = open(sys.argv[2], "rb").read()
size = 480 * 320 * 3 // 2
frames = [oracle[i:i + size] for i in range(0, len(oracle), size)]
assert len(probe) == 4 * size, f"{len(probe)} bytes, not 4 frames"
for n in range(4):
    got = probe[n * size:(n + 1) * size]
    # The clip loops and the first frames may be dropped: any of its frames.
    worst = min(max(abs(a - b) for a, b in zip(got, f)) for f in frames)
    if worst > 2:
        sys.exit(f"rotation {sys.argv[3]}, frame {n}: differs by {worst} from every ffmpeg frame")
print(f"rotation {sys.argv[3]}: 4 frames within 2 of ffmpeg")
PY
done

# Without a camera the driver's init fails and so does the probe.
if ! ls /dev/video* >/dev/null 2>&1; then
  unset VEMBA_SYNTHETIC_CAMERA
  if "$probe" --size 480x320 --rotation 0 --frames 1 none.yuv >/dev/null 2>none.log; then
    echo "frames without a camera"; exit 1
  fi
fi
echo "capture_probe driver road: ok"
