#!/bin/sh
# Renders the pictures under assets/ from the SVG sources beside this script (and the flags from Debian's
# iso-flags-svg). Needs rsvg-convert (librsvg2-bin), iso-flags-svg and the Sora typeface (fonts-sora) for
# the digits. The PNGs are committed; run this after changing a source and look at the results.
set -eu
src=$(cd "$(dirname "$0")" && pwd)
assets=$(dirname "$src")
flags_svg=/usr/share/iso-flags-svg/country-4x3

# Flags: every code the server-name inference can give, then the regions users most often meet.
flag_codes="hk us gb tw jp sg kr de fr au ca in id ru tr nl br ar it es th vn ph my ie ch se no dk fi pl cz at be
pt ro ua ae il sa mx cl co nz za eg ng kz pk
cn mo kh mn la mm bd np lk mv bn af
lu is gr hu bg hr rs si sk ee lv lt md by cy mt ge am az al mk ba me mc
qa kw bh om jo lb iq ir uz kg tj tm
pe ve uy py bo ec pa cr gt do pr jm
ke ma tn dz gh et tz ug ao ci sn
fj gu pg"

render() { # source.svg output.png
    rsvg-convert --format=png "$1" -o "$2.tmp" && mv "$2.tmp" "$2"
}

render "$src/logo.svg" "$assets/icons/logo.png"
render "$src/tray_connected.svg" "$assets/tray/icon.png"
render "$src/tray_disconnected.svg" "$assets/tray/icon_disconnected.png"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for d in 0 1 2 3 4 5 6 7 8 9; do
    sed "s|>0</text>|>$d</text>|" "$src/digit.svg" >"$work/digit.svg"
    render "$work/digit.svg" "$assets/icons/digit_$d.png"
done

# librsvg only follows links beside the file it renders, so each flag is framed in the work folder.
cp "$src/flag_frame.svg" "$work/frame.svg"
for code in $flag_codes; do
    cp "$flags_svg/$code.svg" "$work/flag.svg"
    render "$work/frame.svg" "$assets/flags/$code.png"
done
render "$src/logoflag.svg" "$assets/flags/logoflag.png"
