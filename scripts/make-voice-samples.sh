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
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
i=0
for v in "${voices[@]}"; do
  pitch=$(( 20 + (i * 7) % 60 ))
  speed=$(( 150 + (i * 5) % 40 ))
  espeak-ng -v ko -s "$speed" -p "$pitch" -w "$tmp/raw.wav" "$text"
  # Resample to 24 kHz mono 16-bit, then pad or cut to a length in 3.1–4.5 s.
  sox "$tmp/raw.wav" -r 24000 -c 1 -b 16 "$tmp/rs.wav"
  len=$(soxi -D "$tmp/rs.wav")
  target=$(awk -v l="$len" -v i="$i" 'BEGIN { t = 3.2 + (i % 12) * 0.1; if (l < t) print t; else if (l > 4.4) print 4.4; else print l }')
  sox -V1 "$tmp/rs.wav" "$out/tovu-$v.wav" pad 0 4.5 trim 0 "$target"
  i=$((i + 1))
done
