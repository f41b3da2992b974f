#!/usr/bin/env bash
# Makes the 30 voice-preview samples (24 kHz, 16-bit, mono, 3.1–4.5 s) with
# espeak-ng and sox: one short Korean sentence per voice, each voice with its
# own pitch and speed so the previews differ.
# Usage: make-voice-samples.sh OUTDIR
set -euo pipefail
out=${1:?output folder}
mkdir -p "$out"
voices=(Achernar Achird Algenib Algieba Alnilam Aoede Autonoe Callirrhoe Charon Despina
        Enceladus Erinome Fenrir Gacrux Iapetus Kore Laomedeia Leda Orus Puck
        Pulcherrima Rasalgethi Sadachbia Sadaltager Schedar Sulafat Umbriel Vindemiatrix Zephyr Zubenelgenubi)
text="안녕하세요, 펠토예요. 오늘도 함께 집중해요."
# The longest sample, and the silence that must follow the speech within it.
max_len=4.4
end_pause=0.2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
i=0
for v in "${voices[@]}"; do
  pitch=$(( 20 + (i * 7) % 60 ))
  speed=$(( 150 + (i * 5) % 40 ))
  # The sentence must be over, with a short pause after it, before the 4.4 s
  # cut: the slow voices speak a little faster until it is.
  while :; do
    espeak-ng -v ko -s "$speed" -p "$pitch" -w "$tmp/raw.wav" "$text"
    # Resample to 24 kHz mono 16-bit.
    sox "$tmp/raw.wav" -r 24000 -c 1 -b 16 "$tmp/rs.wav"
    # Where the speech ends: the length without the trailing silence.
    sox -V1 "$tmp/rs.wav" "$tmp/speech.wav" reverse silence 1 0.005 0.5% reverse
    spoken=$(soxi -D "$tmp/speech.wav")
    awk -v s="$spoken" -v cut="$max_len" -v pause="$end_pause" 'BEGIN { exit !(s + pause <= cut) }' && break
    speed=$((speed + 5))
  done
  # Pad or cut to a length in 3.1–4.5 s.
  len=$(soxi -D "$tmp/rs.wav")
  target=$(awk -v l="$len" -v i="$i" -v m="$max_len" 'BEGIN { t = 3.2 + (i % 12) * 0.1; if (l < t) print t; else if (l > m) print m; else print l }')
  sox -V1 "$tmp/rs.wav" "$out/tovu-$v.wav" pad 0 4.5 trim 0 "$target"
  i=$((i + 1))
done
