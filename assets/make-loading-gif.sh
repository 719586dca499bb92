#!/usr/bin/env bash
# Makes assets/loading.gif, the picture that stands in as the wallpaper while an image downloads:
# a sea-and-sky scene, 511 x 383, one frame, 256-colour global palette (GIF89a).
# Needs ImageMagick and the DejaVu fonts (apt-get install imagemagick fonts-dejavu-core).
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
convert -size 511x230 gradient:'#2f6fb8-#cfe6f7' \
        \( -size 511x153 gradient:'#1d5a86-#06233f' \) -append \
        -fill '#fff6c8' -draw 'circle 462,42 462,62' \
        -fill '#ffffff80' -draw 'ellipse 90,150 60,12 0,360' -draw 'ellipse 140,140 44,10 0,360' \
        -stroke '#9cc7e6' -strokewidth 2 -draw 'line 0,231 511,231' \
        -stroke none -fill '#ffffff' -font "$font" -pointsize 78 -gravity center \
        -annotate +0-10 'Ondrelle' \
        -fill '#ffe9a8' -pointsize 30 -annotate +0+180 'Image Loading' \
        -gravity none +dither -colors 256 -define gif:colorspace=sRGB \
        -set comment '' +repage GIF:loading.gif.tmp
mv loading.gif.tmp loading.gif
