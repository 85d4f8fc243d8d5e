#!/usr/bin/python3
"""Draws every picture of Tarvix FTP: background, icons, tree pictures, link pointer, banner.

Run it from anywhere with Debian's python3-pil (`/usr/bin/python3 resources/make_pictures.py`);
it writes next to itself. The output is deterministic, so running it again changes nothing
unless the drawing code changed.
"""

import math
import random
import struct
from io import BytesIO
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

HERE = Path(__file__).resolve().parent
FONT_DIR = Path("/usr/share/fonts/truetype/liberation")

# The classic 16-colour palette. Small pictures use only these; in the PNGs the magenta
# entry doubles as "transparent", as it did on 16-colour desktops.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
(BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER,
 GREY, RED, LIME, YELLOW, BLUE, CLEAR, AQUA, WHITE) = range(16)


# --- 16-colour pictures -------------------------------------------------------------------

def canvas(size):
    img = Image.new("P", (size, size), CLEAR)
    img.putpalette([c for rgb in VGA for c in rgb])
    return img, ImageDraw.Draw(img)


def save_png16(img, name):
    # 4 bits per pixel, magenta transparent.
    img.save(HERE / name, bits=4, transparency=CLEAR, optimize=False)


def box(d, x0, y0, x1, y1, fill, outline=BLACK):
    d.rectangle((x0, y0, x1, y1), fill=fill, outline=outline)


def monitor(d, x0, y0, x1, y1, screen=TEAL):
    """A monitor with a bevelled frame; the screen shows two lines of text."""
    box(d, x0, y0, x1, y1, SILVER)
    d.line((x0 + 1, y0 + 1, x1 - 1, y0 + 1), fill=WHITE)
    d.line((x0 + 1, y0 + 1, x0 + 1, y1 - 1), fill=WHITE)
    d.line((x0 + 1, y1 - 1, x1 - 1, y1 - 1), fill=GREY)
    d.line((x1 - 1, y0 + 1, x1 - 1, y1 - 1), fill=GREY)
    sx0, sy0, sx1, sy1 = x0 + 3, y0 + 3, x1 - 3, y1 - 3
    box(d, sx0, sy0, sx1, sy1, screen, outline=GREY)
    w = sx1 - sx0
    if sy1 - sy0 >= 5:
        d.line((sx0 + 2, sy0 + 2, sx0 + 2 + w * 2 // 3, sy0 + 2), fill=AQUA)
        d.line((sx0 + 2, sy0 + 4, sx0 + 2 + w // 2, sy0 + 4), fill=AQUA)


def keyboard(d, x0, y0, x1, y1):
    box(d, x0, y0, x1, y1, SILVER)
    for x in range(x0 + 2, x1 - 1, 2):
        d.point((x, y0 + 1 + (x // 2) % 2), fill=GREY)


def stand(d, cx, y0, y1):
    box(d, cx - 2, y0, cx + 2, y1, GREY)


def icon32():
    img, d = canvas(32)
    # Back computer, top left.
    monitor(d, 1, 1, 16, 12)
    stand(d, 8, 13, 14)
    keyboard(d, 1, 15, 16, 17)
    # Front computer, bottom right.
    monitor(d, 15, 13, 30, 24)
    stand(d, 22, 25, 26)
    keyboard(d, 15, 27, 30, 29)
    # The cable between them.
    d.line((8, 18, 8, 22), fill=RED, width=2)
    d.line((8, 21, 14, 21), fill=RED, width=2)
    return img


def icon16():
    img, d = canvas(16)
    for x0, y0 in ((0, 0), (7, 7)):
        box(d, x0, y0, x0 + 8, y0 + 6, SILVER)
        d.rectangle((x0 + 2, y0 + 2, x0 + 6, y0 + 4), fill=TEAL)
        d.line((x0 + 3, y0 + 3, x0 + 5, y0 + 3), fill=AQUA)
        d.line((x0 + 1, y0 + 7, x0 + 7, y0 + 7), fill=GREY)
    d.line((x0 + 1, y0 + 8, x0 + 7, y0 + 8), fill=GREY)
    d.line((3, 8, 3, 11), fill=RED)
    d.line((3, 11, 6, 11), fill=RED)
    return img


def folder_back(d):
    box(d, 2, 5, 13, 9, OLIVE)  # tab
    box(d, 2, 8, 29, 27, OLIVE)
    d.line((3, 9, 28, 9), fill=YELLOW)


def closed_folder():
    img, d = canvas(32)
    folder_back(d)
    box(d, 2, 10, 29, 27, YELLOW)
    d.line((3, 11, 28, 11), fill=WHITE)
    d.line((3, 11, 3, 26), fill=WHITE)
    d.line((4, 26, 28, 26), fill=OLIVE)
    return img


def open_folder():
    img, d = canvas(32)
    folder_back(d)
    # A sheet sticking out of the open folder.
    box(d, 6, 7, 25, 16, WHITE)
    # The front flap, tipped forward.
    d.polygon([(7, 14), (31, 14), (26, 27), (2, 27)], fill=YELLOW, outline=BLACK)
    d.line((8, 15, 29, 15), fill=WHITE)
    return img


def leaf():
    img, d = canvas(32)
    # A sheet of paper with a dog-ear.
    d.polygon([(5, 1), (20, 1), (26, 7), (26, 30), (5, 30)], fill=WHITE, outline=BLACK)
    d.polygon([(20, 1), (20, 7), (26, 7)], fill=SILVER, outline=BLACK)
    for y in range(11, 28, 3):
        d.line((8, y, 22 if y < 24 else 15, y), fill=GREY)
    # A pen lying across it.
    d.line((13, 27, 28, 12), fill=NAVY, width=4)
    d.line((14, 26, 27, 13), fill=BLUE, width=1)
    d.line((28, 12, 30, 10), fill=RED, width=3)
    d.polygon([(13, 27), (11, 29), (10, 30), (11, 28)], fill=BLACK)
    d.line((9, 29, 11, 27), fill=YELLOW)
    return img


def root_computer():
    img, d = canvas(32)
    monitor(d, 3, 1, 28, 20)
    stand(d, 15, 21, 23)
    box(d, 9, 23, 22, 24, GREY)
    keyboard(d, 1, 25, 30, 30)
    return img


def link_pointer():
    """A pointing hand whose fingertip is the hot spot, at the top-left corner."""
    img, d = canvas(32)
    outline = [
        (0, 0), (4, 0), (5, 1), (5, 9), (7, 8), (9, 8), (10, 9), (11, 9), (12, 8), (14, 8),
        (15, 9), (16, 10), (17, 10), (18, 9), (20, 9), (21, 10), (22, 11), (22, 20),
        (20, 24), (19, 26), (19, 29), (5, 29), (5, 26), (2, 22), (1, 19), (0, 16),
    ]
    d.polygon(outline, fill=WHITE, outline=BLACK)
    for x in (10, 15, 20):
        d.line((x, 10, x, 14), fill=BLACK)
    d.line((5, 9, 5, 16), fill=BLACK)
    box(d, 5, 26, 19, 30, BLUE)
    return img


def write_ico(images, name):
    """An ICO holding the given PNG-encoded images (the format desktops read)."""
    blobs = []
    for img in images:
        buf = BytesIO()
        img.save(buf, format="PNG", bits=4, transparency=CLEAR)
        blobs.append((img.size[0], buf.getvalue()))
    header = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    entries, data = b"", b""
    for size, blob in blobs:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 16, 0, 1, 4, len(blob),
                               offset + len(data))
        data += blob
    (HERE / name).write_bytes(header + entries + data)


# --- Background: dusk over a calm sea -----------------------------------------------------
#
# The window's labels are drawn straight onto this picture: the dark red proxy label sits
# in the pale sky (rows 77-94), the green labels below the horizon on the dark sea
# (rows 105-170). The horizon lies between them.

HORIZON = 99


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def background():
    w, h = 800, 600
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    sky_top, sky_low = (120, 150, 192), (238, 228, 214)
    sea_top, sea_low = (36, 56, 86), (6, 12, 26)
    for y in range(HORIZON):
        d.line((0, y, w, y), fill=lerp(sky_top, sky_low, (y / HORIZON) ** 0.8))
    # A low sun far to the right, seen when the window is made wide.
    sun_x, sun_y = 680, HORIZON - 6
    mask = Image.new("L", (w, h), 0)
    m = ImageDraw.Draw(mask)
    for r in range(150, 0, -3):
        m.ellipse((sun_x - r * 1.6, sun_y - r, sun_x + r * 1.6, sun_y + r),
                  fill=round(150 * (1 - r / 150) ** 2))
    img.paste(Image.new("RGB", (w, h), (255, 214, 160)), (0, 0), mask)
    d.ellipse((sun_x - 9, sun_y - 9, sun_x + 9, sun_y + 9), fill=(255, 236, 200))
    # The sea hides the sun's lower half; a line of haze marks the horizon.
    for y in range(HORIZON, h):
        t = ((y - HORIZON) / (h - HORIZON)) ** 0.6
        d.line((0, y, w, y), fill=lerp(sea_top, sea_low, t))
    d.line((0, HORIZON, w, HORIZON), fill=(96, 110, 130))
    # Ripples: short lighter strokes, small and dense near the horizon, larger below; the
    # sun's path shows as warmer strokes below it.
    rnd = random.Random(1994)
    for _ in range(2600):
        y = HORIZON + 2 + int((h - HORIZON - 2) * rnd.random() ** 1.7)
        depth = (y - HORIZON) / (h - HORIZON)
        length = 3 + int(depth * 40 * rnd.random())
        x = rnd.randrange(-20, w)
        base = lerp(sea_top, sea_low, depth ** 0.6)
        near_path = math.exp(-((x + length / 2 - sun_x) / (60 + 160 * depth)) ** 2)
        tint = lerp((70, 96, 128), (230, 170, 110), near_path)
        colour = lerp(base, tint, min(1.0, (0.35 + 0.5 * near_path) * (1 - depth) + 0.1))
        d.line((x, y, x + length, y), fill=colour)
    img.save(HERE / "background.jpg", "JPEG", quality=88, progressive=False, optimize=True)


# --- Banner: 468 x 58, the product name sliding in and a packet crossing a link ---------

BANNER_W, BANNER_H = 468, 58


def banner():
    title_font = ImageFont.truetype(str(FONT_DIR / "LiberationSans-Bold.ttf"), 28)
    tag_font = ImageFont.truetype(str(FONT_DIR / "LiberationSans-Italic.ttf"), 15)
    title, tag = "Tarvix FTP", "\u2014 fast, trustworthy FTP"
    title_x, title_y = 86, 6
    tag_x, tag_y = 240, 19
    icon = icon32()
    icon.info["transparency"] = CLEAR
    icon = icon.convert("RGBA").resize((64, 64), Image.NEAREST)
    icon_x, icon_y = 10, -2

    def plate():
        img = Image.new("RGB", (BANNER_W, BANNER_H))
        d = ImageDraw.Draw(img)
        for y in range(BANNER_H):
            d.line((0, y, BANNER_W, y), fill=lerp((18, 40, 70), (6, 14, 30), y / BANNER_H))
        d.rectangle((0, 0, BANNER_W - 1, BANNER_H - 1), outline=(0, 160, 90))
        img.paste(icon, (icon_x, icon_y), icon)
        return img, d

    frames, durations = [], []

    def add(img, ms):
        frames.append(img)
        durations.append(ms)

    def packet(d, t):
        # A small square running along the cable, down from the back computer, then across.
        down, across = 4 * 2, 6 * 2
        run = t * (down + across)
        x, y = 8 * 2, 18 * 2
        if run <= down:
            y += run
        else:
            y, x = y + down, x + run - down
        x, y = icon_x + round(x), icon_y + round(y) + 1
        d.rectangle((x - 2, y - 2, x + 2, y + 2), fill=(0, 255, 0), outline=(0, 0, 0))

    def text(d, shown, shine=None):
        d.text((title_x, title_y), title, font=title_font, fill=(0, 255, 0))
        if shine is not None:
            d.text((title_x, title_y), title, font=title_font, fill=(200, 255, 200))
        d.text((tag_x, tag_y), tag[:shown], font=tag_font, fill=(235, 228, 214))
        d.text((title_x + 2, 40), "Click here for more", font=ImageFont.truetype(
            str(FONT_DIR / "LiberationSans-Regular.ttf"), 11), fill=(120, 160, 200))

    # The title slides in from the right.
    steps = 10
    for i in range(steps + 1):
        img, d = plate()
        x = title_x + round((BANNER_W - title_x) * (1 - i / steps) ** 2)
        d.text((x, title_y), title, font=title_font, fill=(0, 255, 0))
        add(img, 60)
    # The tagline types itself.
    for shown in range(2, len(tag) + 1, 2):
        img, d = plate()
        text(d, shown)
        add(img, 70)
    # Packets cross the link, then the whole line rests and blinks once.
    for k in range(3):
        for i in range(6):
            img, d = plate()
            text(d, len(tag))
            packet(d, i / 5)
            add(img, 90)
    img, d = plate()
    text(d, len(tag))
    add(img, 1800)
    img, d = plate()
    text(d, len(tag), shine=True)
    add(img, 250)
    img, d = plate()
    text(d, len(tag))
    add(img, 1500)

    # One palette for all frames keeps colours from flickering between frames.
    sheet = Image.new("RGB", (BANNER_W, BANNER_H * 3))
    sheet.paste(frames[-1], (0, 0))
    sheet.paste(frames[-2], (0, BANNER_H))
    sheet.paste(frames[len(frames) // 2], (0, 2 * BANNER_H))
    palette = sheet.quantize(colors=64, method=Image.MEDIANCUT)
    gif = [f.quantize(palette=palette, dither=Image.NONE) for f in frames]
    gif[0].save(HERE / "banner.gif", save_all=True, append_images=gif[1:], duration=durations,
                loop=0, disposal=1, optimize=False)


def main():
    save_png16(icon32(), "tarvix-ftp-32.png")
    save_png16(icon16(), "tarvix-ftp-16.png")
    write_ico([icon32(), icon16()], "tarvix-ftp.ico")
    save_png16(open_folder(), "open.png")
    save_png16(closed_folder(), "closed.png")
    save_png16(leaf(), "leaf.png")
    save_png16(root_computer(), "root.png")
    save_png16(link_pointer(), "link-pointer.png")
    background()
    banner()


if __name__ == "__main__":
    main()
