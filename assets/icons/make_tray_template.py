#!/usr/bin/python3
"""Renders the menu-bar monogram (velbrook-tray-symbolic.svg) into the 44x44
RGBA template image used where the menu bar wants raw pixels: black, with the
drawing only in the alpha channel (7,744 bytes, rows top to bottom).

    /usr/bin/python3 assets/icons/make_tray_template.py
"""
import pathlib

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

SIZE = 44
here = pathlib.Path(__file__).resolve().parent
pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(str(here / "velbrook-tray-symbolic.svg"), SIZE, SIZE, False)
assert pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 4
pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
out = bytearray()
for y in range(SIZE):
    row = pixels[y * stride : y * stride + SIZE * 4]
    for x in range(SIZE):
        out += bytes((0, 0, 0, row[x * 4 + 3]))
(here / "tray-template-44.rgba").write_bytes(bytes(out))
