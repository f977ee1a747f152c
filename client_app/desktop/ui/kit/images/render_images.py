#!/usr/bin/env python3
"""Renders the program's image set from the SVG sources beside this script
and the symbolic icons of the Adwaita icon theme, and writes kit.qrc.

  render_images.py OUT_DIR ICON_THEME_DIR [--list]

Every image is drawn at the pixel size its widgets are laid out for. An entry
of IMAGES names an SVG source of ours (frames, buttons, bars), an icon of the
theme (recoloured and placed in a box), or both (the icon over the source).
Each picture is composed as one SVG in OUT_DIR/svg and rendered by
rsvg-convert to OUT_DIR/images/NAME.png; OUT_DIR/kit.qrc lists them all.
With --list the script only prints the PNG names, one a line.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

SVG_NS = "http://www.w3.org/2000/svg"
ET.register_namespace("", SVG_NS)

# Colours of the one look: neutral greys, one accent, green to answer, red to
# end or decline.
ACCENT = "#2d6fae"
INK = "#2b3440"
GREY = "#5f6b7a"
WHITE = "#ffffff"
GREEN = "#1e7e34"
RED = "#c62828"
AMBER = "#a85a00"
MUTED = "#9aa3ae"


def icon(name, colour, box=None):
    """A theme icon drawn in `colour`, in `box` (x, y, side) of the picture;
    without a box it fills the picture's shorter side, centred."""
    return {"name": name, "colour": colour, "box": box}


# name: (width, height, our SVG source or None, icon or None)
IMAGES = {
    # window and tray icons
    "vemba_logo_big.png": (32, 32, "logo.svg", None),
    "vemba_alert_systemtray.png": (16, 16, "logo_alert.svg", None),
    "vemba_alert_taskbar.png": (32, 32, "logo_alert.svg", None),
    "vemba_rounded_corner_icon.png": (80, 80, "logo.svg", None),
    # the icon beside the program's name, for pages that introduce it
    "vemba_logo.png": (121, 36, "logo_wordmark.svg", None),
    # tab bar: only the shape counts, the tab button tints it
    "contacts.png": (30, 30, None, icon("avatar-default-symbolic", INK, (3, 3, 24))),
    "recents.png": (30, 30, None, icon("document-open-recent-symbolic", INK, (3, 3, 24))),
    "invite.png": (30, 30, None, icon("contact-new-symbolic", INK, (3, 3, 24))),
    "settings.png": (30, 30, None, icon("emblem-system-symbolic", INK, (3, 3, 24))),
    # indicators, switches, table items
    "wait_indicator.png": (24, 24, "wait_indicator.svg", None),
    "switch_btn_off.png": (70, 20, "switch_off.svg", None),
    "switch_btn_on.png": (70, 20, "switch_on.svg", None),
    "check_flag.png": (11, 12, "check.svg", None),
    "check_mark.png": (25, 21, None, icon("object-select-symbolic", GREEN, (2, 0, 21))),
    "caution.png": (24, 23, None, icon("dialog-warning-symbolic", AMBER, (1.5, 1, 21))),
    "arrow_normal.png": (9, 13, None, icon("go-next-symbolic", GREY, (-2, 0, 13))),
    "arrow_pressed.png": (9, 13, None, icon("go-next-symbolic", WHITE, (-2, 0, 13))),
    "settings_background.png": (7, 1, "settings_background.svg", None),
    # dialogs
    "confirm_dialog.png": (60, 80, "confirm_dialog.svg", None),
    "confirm_dialog_bg.png": (8, 8, "clear.svg", None),
    "confirm_dialog_btn_normal.png": (24, 24, "button_accent.svg", None),
    "confirm_dialog_btn_pressed.png": (24, 24, "button_accent_pressed.svg", None),
    # window chrome and skins
    "phone_background.png": (375, 735, "phone_background.svg", None),
    "Close_Normal.png": (20, 20, "round_dark.svg", icon("window-close-symbolic", WHITE, (4, 4, 12))),
    "Close_Press.png": (20, 20, "round_red.svg", icon("window-close-symbolic", WHITE, (4, 4, 12))),
    "Minimize_Normal.png": (20, 20, "round_dark.svg",
                            icon("window-minimize-symbolic", WHITE, (4, 4, 12))),
    "Minimize_Press.png": (20, 20, "round_accent.svg",
                           icon("window-minimize-symbolic", WHITE, (4, 4, 12))),
    # buttons
    "Back_Normal.png": (32, 24, "back_normal.svg", None),
    "Back_Pressed.png": (32, 24, "back_pressed.svg", None),
    "Func_Normal.png": (24, 24, "func_normal.svg", None),
    "Func_Pressed.png": (24, 24, "func_pressed.svg", None),
    "Func_Disabled.png": (24, 24, "func_disabled.svg", None),
    "LongButton_Normal.png": (24, 24, "long_normal.svg", None),
    "LongButton_Pressed.png": (24, 24, "long_pressed.svg", None),
    "LongButton_Disabled.png": (24, 24, "long_disabled.svg", None),
    "Switch_Left_Normal.png": (24, 24, "segment_left_normal.svg", None),
    "Switch_Left_Pressed.png": (24, 24, "segment_left_checked.svg", None),
    "Switch_Right_Normal.png": (24, 24, "segment_right_normal.svg", None),
    "Switch_Right_Pressed.png": (24, 24, "segment_right_checked.svg", None),
    "endcall_icon.png": (24, 24, None, icon("call-stop-symbolic", WHITE, (2, 2, 20))),
    "endcall_normal.png": (48, 48, "button_red.svg", None),
    "endcall_pressed.png": (48, 48, "button_red_pressed.svg", None),
    "video_bar_bg_normal.png": (16, 16, "video_bar_normal.svg", None),
    "video_bar_bg_pressed.png": (16, 16, "video_bar_pressed.svg", None),
    "video_rotate_icon.png": (20, 20, None, icon("object-rotate-right-symbolic", WHITE, (2, 2, 16))),
    "video_rotate_icon_highlight.png": (20, 20, None,
                                        icon("object-rotate-right-symbolic", "#9cc7f0", (2, 2, 16))),
    # contact lists and their search box
    "contacts_btn_call.png": (30, 30, "round_green.svg", icon("call-start-symbolic", WHITE, (7, 7, 16))),
    "set_btn.png": (30, 30, "round_light.svg", icon("go-next-symbolic", GREY, (7, 7, 16))),
    "multiselect.png": (20, 20, "round_accent.svg", icon("object-select-symbolic", WHITE, (4, 4, 12))),
    "outbound_icon.png": (12, 10, None, icon("call-outgoing-symbolic", GREY, (1, 0, 10))),
    "search_icon.png": (16, 16, None, icon("edit-find-symbolic", GREY, (1, 1, 14))),
    "x_btn_normal.png": (14, 14, None, icon("edit-clear-symbolic", MUTED, (0, 0, 14))),
    "x_btn_clicked.png": (14, 14, None, icon("edit-clear-symbolic", INK, (0, 0, 14))),
    # call pages and the incoming-call pop-up
    "audio_call_bar_top.png": (24, 24, "call_bar_top.svg", None),
    "audio_call_bar_bottom.png": (24, 24, "call_bar_bottom.svg", None),
    "call_screen_top_bar.png": (8, 19, "call_screen_top_bar.svg", None),
    "call_screen_bottom_bar.png": (8, 19, "call_screen_bottom_bar.svg", None),
    "Audio_Call_Mute_Normal.png": (60, 60, "call_round_normal.svg",
                                   icon("microphone-sensitivity-muted-symbolic", INK, (18, 18, 24))),
    "Audio_Call_Mute_Pressed.png": (60, 60, "call_round_checked.svg",
                                    icon("microphone-sensitivity-muted-symbolic", WHITE, (18, 18, 24))),
    "Audio_Call_Video_Normal.png": (60, 60, "call_round_normal.svg",
                                    icon("camera-video-symbolic", INK, (18, 18, 24))),
    "Audio_Call_Video_Pressed.png": (60, 60, "call_round_checked.svg",
                                     icon("camera-video-symbolic", WHITE, (18, 18, 24))),
    "Audio_Call_Video_Disable.png": (60, 60, "call_round_disabled.svg",
                                     icon("camera-disabled-symbolic", MUTED, (18, 18, 24))),
    "incoming_call_answer.png": (30, 30, "answer.svg", None),
    "incoming_call_answer_pressed.png": (30, 30, "answer_pressed.svg", None),
    "incoming_call_decline.png": (30, 30, "decline.svg", None),
    "incoming_call_decline_pressed.png": (30, 30, "decline_pressed.svg", None),
    "video_mute_icon.png": (24, 24, None,
                            icon("microphone-sensitivity-muted-symbolic", WHITE, (3, 3, 18))),
    "video_endcall_icon.png": (24, 24, "round_red.svg", icon("call-stop-symbolic", WHITE, (4, 4, 16))),
    "video_video_icon.png": (24, 24, None, icon("camera-video-symbolic", WHITE, (3, 3, 18))),
    "video_video_disabled_icon.png": (24, 24, None,
                                      icon("camera-disabled-symbolic", MUTED, (3, 3, 18))),
    "video_button_tips.png": (222, 48, "tip_bubble.svg", None),
    "video_button_tips_close_normal.png": (17, 17, None,
                                           icon("window-close-symbolic", WHITE, (2.5, 2.5, 12))),
    "video_button_tips_close_pressed.png": (17, 17, None,
                                            icon("window-close-symbolic", "#9cc7f0", (2.5, 2.5, 12))),
    "transparent_background.png": (4, 4, "clear.svg", None),
}

# The launcher's icon, at the sizes of the hicolor theme.
APP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def find_icon(theme, name):
    for folder, _, files in os.walk(os.path.join(theme, "scalable")):
        if name + ".svg" in files:
            return os.path.join(folder, name + ".svg")
    raise SystemExit("render_images: no icon %s in %s" % (name, theme))


def recoloured_icon(theme, icon):
    """The icon's drawing as SVG text, every painted colour made the icon entry's colour,
    scaled into its box; and the icon's own side."""
    root = ET.parse(find_icon(theme, icon["name"])).getroot()
    view = [float(v) for v in root.get("viewBox", "0 0 16 16").split()]
    parts = []
    for child in root:
        text = ET.tostring(child, encoding="unicode")
        text = re.sub(r'fill="(?!none)[^"]*"', 'fill="%s"' % icon["colour"], text)
        text = re.sub(r"fill:(?!none)[^;\"]*", "fill:%s" % icon["colour"], text)
        text = re.sub(r'stroke="(?!none)[^"]*"', 'stroke="%s"' % icon["colour"], text)
        # Bare shapes are painted black by default: give them the colour.
        text = re.sub(r"<(path|rect|circle|ellipse|polygon)(?![^>]*fill)",
                      r'<\1 fill="%s"' % icon["colour"], text)
        parts.append(text)
    return "".join(parts), view


def compose(name, width, height, source, icon, theme, here):
    body = ""
    if source is not None:
        root = ET.parse(os.path.join(here, source)).getroot()
        view = root.get("viewBox", "0 0 %d %d" % (width, height))
        inner = "".join(ET.tostring(child, encoding="unicode") for child in root)
        body += '<svg x="0" y="0" width="%d" height="%d" viewBox="%s" preserveAspectRatio="none">%s</svg>' % (
            width, height, view, inner)
    if icon is not None:
        drawing, view = recoloured_icon(theme, icon)
        if icon["box"] is None:
            side = min(width, height)
            box = ((width - side) / 2, (height - side) / 2, side)
        else:
            box = icon["box"]
        scale = box[2] / view[2]
        body += '<g transform="translate(%g %g) scale(%g) translate(%g %g)">%s</g>' % (
            box[0], box[1], scale, -view[0], -view[1], drawing)
    return ('<svg xmlns="%s" width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>\n' %
            (SVG_NS, width, height, width, height, body))


def render(svg_path, png_path, width, height):
    subprocess.run(["rsvg-convert", "--width", str(width), "--height", str(height),
                    "--keep-aspect-ratio", "--output", png_path, svg_path], check=True)


def main():
    if "--list" in sys.argv:
        for name in sorted(IMAGES):
            print(name)
        return
    out, theme = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(out, "svg"), exist_ok=True)
    os.makedirs(os.path.join(out, "images"), exist_ok=True)
    for name, (width, height, source, icon) in IMAGES.items():
        svg_path = os.path.join(out, "svg", name[:-4] + ".svg")
        with open(svg_path, "w") as f:
            f.write(compose(name, width, height, source, icon, theme, here))
        render(svg_path, os.path.join(out, "images", name), width, height)
    os.makedirs(os.path.join(out, "hicolor"), exist_ok=True)
    for size in APP_ICON_SIZES:
        render(os.path.join(here, "logo.svg"), os.path.join(out, "hicolor", "vemba-%d.png" % size),
               size, size)
    with open(os.path.join(out, "kit.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
        for name in sorted(IMAGES):
            f.write("  <file>images/%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
