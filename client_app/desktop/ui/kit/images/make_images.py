#!/usr/bin/env python3
"""Draws the program's image set (the PNGs beside this script) and kit.qrc.

Every picture is one flat colour of its own, so a test that grabs a widget can
tell which picture is drawn where; sizes are those the widgets are laid out
for. The phone frame is transparent outside the phone's outline and over its
screen. Run it again after changing the table:  ./make_images.py
"""
import colorsys
import os
import struct
import zlib

# name: (width, height)
IMAGES = {
    # window and tray icons
    "vemba_logo_big.png": (32, 32),
    "vemba_alert_systemtray.png": (16, 16),
    "vemba_alert_taskbar.png": (32, 32),
    "vemba_rounded_corner_icon.png": (80, 80),
    # tab bar
    "contacts.png": (30, 30),
    "recents.png": (30, 30),
    "invite.png": (30, 30),
    "settings.png": (30, 30),
    # indicators, switches, table items
    "wait_indicator.png": (24, 24),
    "switch_btn_off.png": (70, 20),
    "switch_btn_on.png": (70, 20),
    "check_flag.png": (11, 12),
    "caution.png": (24, 23),
    "arrow_normal.png": (9, 13),
    "arrow_pressed.png": (9, 13),
    "settings_background.png": (7, 1),
    # dialogs
    "confirm_dialog.png": (60, 80),
    "confirm_dialog_bg.png": (8, 8),
    "confirm_dialog_btn_normal.png": (24, 24),
    "confirm_dialog_btn_pressed.png": (24, 24),
    # window chrome and skins
    "phone_background.png": (375, 735),
    "Close_Normal.png": (20, 20),
    "Close_Press.png": (20, 20),
    "Minimize_Normal.png": (20, 20),
    "Minimize_Press.png": (20, 20),
    # buttons
    "Back_Normal.png": (32, 24),
    "Back_Pressed.png": (32, 24),
    "Func_Normal.png": (24, 24),
    "Func_Pressed.png": (24, 24),
    "Func_Disabled.png": (24, 24),
    "LongButton_Normal.png": (24, 24),
    "LongButton_Pressed.png": (24, 24),
    "LongButton_Disabled.png": (24, 24),
    "Switch_Left_Normal.png": (24, 24),
    "Switch_Left_Pressed.png": (24, 24),
    "Switch_Right_Normal.png": (24, 24),
    "Switch_Right_Pressed.png": (24, 24),
    "endcall_icon.png": (24, 24),
    "endcall_normal.png": (48, 48),
    "endcall_pressed.png": (48, 48),
    "video_bar_bg_normal.png": (16, 16),
    "video_bar_bg_pressed.png": (16, 16),
    "video_rotate_icon.png": (20, 20),
    "video_rotate_icon_highlight.png": (20, 20),
    # contact lists and their search box
    "contacts_btn_call.png": (30, 30),
    "set_btn.png": (30, 30),
    "multiselect.png": (20, 20),
    "outbound_icon.png": (12, 10),
    "search_icon.png": (16, 16),
    "x_btn_normal.png": (14, 14),
    "x_btn_clicked.png": (14, 14),
    # call pages and the incoming-call pop-up
    "audio_call_bar_top.png": (24, 24),
    "audio_call_bar_bottom.png": (24, 24),
    "call_screen_top_bar.png": (8, 19),
    "call_screen_bottom_bar.png": (8, 19),
    "Audio_Call_Mute_Normal.png": (60, 60),
    "Audio_Call_Mute_Pressed.png": (60, 60),
    "Audio_Call_Video_Normal.png": (60, 60),
    "Audio_Call_Video_Pressed.png": (60, 60),
    "Audio_Call_Video_Disable.png": (60, 60),
    "incoming_call_answer.png": (30, 30),
    "incoming_call_answer_pressed.png": (30, 30),
    "incoming_call_decline.png": (30, 30),
    "incoming_call_decline_pressed.png": (30, 30),
    "video_mute_icon.png": (24, 24),
    "video_endcall_icon.png": (24, 24),
    "video_video_icon.png": (24, 24),
    "video_video_disabled_icon.png": (24, 24),
    "video_button_tips.png": (222, 48),
    "video_button_tips_close_normal.png": (17, 17),
    "video_button_tips_close_pressed.png": (17, 17),
    "transparent_background.png": (4, 4),
}

# The phone picture: its outline's corner radius and the screen rectangle
# (left, top, right, bottom; right and bottom exclusive).
PHONE_CORNER_RADIUS = 48
PHONE_SCREEN = (29, 131, 348, 610)


def colour_of(index):
    """A colour of its own for the index-th picture: hues spread by the golden
    ratio, two brightness levels, never white, black or grey."""
    hue = (index * 0.6180339887) % 1.0
    value = 0.9 if index % 2 == 0 else 0.6
    r, g, b = colorsys.hsv_to_rgb(hue, 0.85, value)
    return (round(r * 255), round(g * 255), round(b * 255), 255)


def inside_rounded(x, y, w, h, radius):
    cx = min(max(x, radius), w - 1 - radius)
    cy = min(max(y, radius), h - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def pixels(name, w, h, colour):
    clear = (0, 0, 0, 0)
    if name == "transparent_background.png":
        return [[clear] * w for _ in range(h)]
    if name != "phone_background.png":
        return [[colour] * w for _ in range(h)]
    left, top, right, bottom = PHONE_SCREEN
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            on_screen = left <= x < right and top <= y < bottom
            row.append(clear if on_screen or not inside_rounded(x, y, w, h, PHONE_CORNER_RADIUS) else colour)
        rows.append(row)
    return rows


def png(w, h, rows):
    raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    colours = set()
    for index, (name, (w, h)) in enumerate(IMAGES.items()):
        colour = colour_of(index)
        assert colour not in colours, name
        colours.add(colour)
        with open(os.path.join(here, name), "wb") as f:
            f.write(png(w, h, pixels(name, w, h, colour)))
    with open(os.path.join(here, "..", "kit.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in sorted(IMAGES):
            f.write(f"  <file>images/{name}</file>\n")
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
