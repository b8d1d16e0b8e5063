#!/usr/bin/env python3
"""Draws the receiver program's pictures.

Every picture is written as an SVG source to app/Resources/Images/src/ and
rasterised with rsvg-convert (Debian package librsvg2-bin) to a PNG in
app/Resources/Images/ (the program's icon goes to app/Resources/Icon/). The
download QR code is made with qrencode (package qrencode) from the default
download page address. Sources and PNGs are both
committed, so the build needs none of these tools (the one WebP picture is
converted by cwebp, package webp); run this script again after
changing a drawing:

    scripts/make-images.py            # everything
    scripts/make-images.py ic_close   # only the named pictures

The look: flat, round-capped strokes on a 24-unit grid, accent blue for
active and informative marks, greys for secondary ones, white on the dark
and blue surfaces. Each PNG is drawn at twice the size the widgets show it at
1920 pixels of screen width; border images and icons are scaled down smoothly.
"""

import math
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "app", "Resources", "Images")
SRC = os.path.join(OUT, "src")
ICON_OUT = os.path.join(ROOT, "app", "Resources", "Icon")

# The default download page address; DeploymentSettings::DownloadPageAddress()
# returns it unless the deployment overrides it.
DOWNLOAD_ADDRESS = "https://www.kavroshare.com/download"

ACCENT = "#2A73FF"
ACCENT_DOWN = "#1D5AD6"
GREY_LIGHT = "#EAECEF"
GREY = "#8A8F99"
GREY_DARK = "#52555A"
INK = "#212224"
WHITE = "#FFFFFF"
RED = "#F85D50"
RED_DOWN = "#D9443A"
GREEN = "#01D3A2"

PICTURES = {}


def picture(name, width, height=None, scale=2, folder=OUT):
    """Registers a drawing function for a picture shown at width x height."""
    def register(draw):
        PICTURES[name] = (draw, width, height if height is not None else width, scale, folder)
        return draw
    return register


def svg(body, vw=24, vh=24):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %g %g" width="%g" height="%g">\n%s\n</svg>\n'
            % (vw, vh, vw, vh, body))


def stroke(colour, body, width=2.0, opacity=None):
    extra = ' opacity="%g"' % opacity if opacity is not None else ""
    return ('<g fill="none" stroke="%s" stroke-width="%g" stroke-linecap="round" stroke-linejoin="round"%s>%s</g>'
            % (colour, width, extra, body))


def fill(colour, body, opacity=None):
    extra = ' opacity="%g"' % opacity if opacity is not None else ""
    return '<g fill="%s" stroke="none"%s>%s</g>' % (colour, extra, body)


def scaled(body, size, at=(0, 0), grid=24.0):
    """Places a 24-grid drawing into a square of `size` units at `at`."""
    return '<g transform="translate(%g %g) scale(%g)">%s</g>' % (at[0], at[1], size / grid, body)


# ---- glyphs on the 24-unit grid (paths only; the caller picks colour and width) ----

def arc_point(cx, cy, r, degrees):
    a = math.radians(degrees)
    return cx + r * math.cos(a), cy - r * math.sin(a)


def wifi_arcs(cx=12.0, cy=18.5, radii=(4.5, 9.0, 13.5), spread=45):
    parts = []
    for r in radii:
        x1, y1 = arc_point(cx, cy, r, 90 + spread)
        x2, y2 = arc_point(cx, cy, r, 90 - spread)
        parts.append('<path d="M%.2f %.2f A%g %g 0 0 1 %.2f %.2f"/>' % (x1, y1, r, r, x2, y2))
    return "".join(parts)


def wifi_dot(cx=12.0, cy=18.5, r=1.7):
    return '<circle cx="%g" cy="%g" r="%g"/>' % (cx, cy, r)


def wifi(colour, width=2.0):
    return stroke(colour, wifi_arcs(), width) + fill(colour, wifi_dot(r=width * 0.85))


def network_tree():
    # A wired network: one box above two, joined by their cables.
    return ('<rect x="9" y="3" width="6" height="5" rx="1.2"/>'
            '<rect x="3" y="16" width="6" height="5" rx="1.2"/>'
            '<rect x="15" y="16" width="6" height="5" rx="1.2"/>'
            '<path d="M12 8v4M6 16v-4h12v4"/>')


def monitor():
    return '<rect x="3" y="4" width="18" height="12.5" rx="2"/><path d="M12 16.5V20M8.5 20h7"/>'


def badge(colour, cx, cy, r, ring, mark):
    """A round badge with a ring of the surface colour and a white mark."""
    ring_part = '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, r + 1.3, ring) if ring else ""
    return ring_part + '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, r, colour) + mark


def exclamation(cx, cy, h, colour=WHITE, width=1.6):
    return (stroke(colour, '<path d="M%g %gv%g"/>' % (cx, cy - h * 0.55, h * 0.6), width)
            + fill(colour, '<circle cx="%g" cy="%g" r="%g"/>' % (cx, cy + h * 0.38, width * 0.55)))


def slash():
    return '<path d="M4 3.5L20.5 20"/>'


def chevron_left():
    return '<path d="M15 5l-7 7 7 7"/>'


def chevron_right():
    return '<path d="M9.5 6l6 6-6 6"/>'


def cross(inset=6):
    a, b = inset, 24 - inset
    return '<path d="M%g %gL%g %gM%g %gL%g %g"/>' % (a, a, b, b, b, a, a, b)


def check():
    return '<path d="M7 12.4l3.4 3.4L17.2 9"/>'


def enlarge_corners():
    return '<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"/>'


def gear(cx=12.0, cy=12.0, outer=9.6, inner=7.3, teeth=8):
    points = []
    step = 360.0 / teeth
    for i in range(teeth):
        base = i * step
        for offset, radius in ((-step * 0.5, inner), (-step * 0.22, inner), (-step * 0.14, outer),
                               (step * 0.14, outer), (step * 0.22, inner)):
            points.append(arc_point(cx, cy, radius, base + offset))
    path = "M" + " L".join("%.2f %.2f" % p for p in points) + "Z"
    return '<path d="%s"/><circle cx="%g" cy="%g" r="3"/>' % (path, cx, cy)


def hand():
    # A hand with the index finger raised, as for a touch.
    return ('<path d="M9 14.5V5a1.5 1.5 0 0 1 3 0v6"/>'
            '<path d="M12 10.2a1.5 1.5 0 0 1 3 0v1.3"/>'
            '<path d="M15 11a1.5 1.5 0 0 1 3 0v4.2a5.8 5.8 0 0 1-5.8 5.8h-0.6a5.6 5.6 0 0 1-4.6-2.4l-2.6-3.7'
            'a1.5 1.5 0 0 1 2.4-1.8L9 15"/>')


def digit(d):
    if d == 1:
        return '<path d="M10.2 8.6L12.6 7v10"/>'
    return '<path d="M9.2 9.6c0-1.6 1.3-2.8 2.9-2.8s2.9 1.2 2.9 2.7c0 1.3-0.8 2.1-1.8 3L9.2 17h6"/>'


# ---- main window: white marks on the blue home page ----

@picture("homepage.png", 1080, 624, scale=1)
def homepage():
    # The home page keeps the style sheet's colour (#1E3A8A) behind the name,
    # the code and the buttons; accent light comes in from two corners.
    return svg(
        '<defs>'
        '<radialGradient id="glow" cx="1040" cy="-60" r="460" gradientUnits="userSpaceOnUse">'
        '<stop offset="0" stop-color="#2A73FF" stop-opacity="0.75"/><stop offset="1" stop-color="#2A73FF" stop-opacity="0"/>'
        '</radialGradient>'
        '<radialGradient id="low" cx="-40" cy="680" r="440" gradientUnits="userSpaceOnUse">'
        '<stop offset="0" stop-color="#2A73FF" stop-opacity="0.45"/><stop offset="1" stop-color="#2A73FF" stop-opacity="0"/>'
        '</radialGradient>'
        '</defs>'
        '<rect width="1080" height="624" fill="#1E3A8A"/>'
        '<rect width="1080" height="624" fill="url(#glow)"/>'
        '<rect width="1080" height="624" fill="url(#low)"/>'
        '<circle cx="1000" cy="70" r="150" fill="none" stroke="#FFFFFF" stroke-width="1.5" opacity="0.10"/>'
        '<circle cx="1000" cy="70" r="230" fill="none" stroke="#FFFFFF" stroke-width="1.5" opacity="0.06"/>'
        '<path d="M0 572C210 532 380 604 600 570S930 508 1080 540V624H0Z" fill="#0B1F5C" opacity="0.28"/>',
        1080, 624)


@picture("home_logo.png", 24)
def home_logo():
    # Two overlapping rounded squares: a screen shared onto another.
    return svg(fill(WHITE, '<rect x="2.5" y="2.5" width="12.5" height="12.5" rx="3.2"/>')
               + stroke(WHITE, '<rect x="9" y="9" width="12.5" height="12.5" rx="3.2"/>', 2.0))


@picture("zaz_device-name.png", 24)
def zaz_device_name():
    return svg(stroke(WHITE, monitor()))


@picture("zaz_wifi_normal.png", 24)
def zaz_wifi_normal():
    return svg(wifi(WHITE))


@picture("zaz_wifi_disconnect.png", 24)
def zaz_wifi_disconnect():
    return svg('<g opacity="0.5">' + wifi(WHITE) + '</g>' + stroke(WHITE, slash()))


@picture("zaz_wifi_error.png", 24)
def zaz_wifi_error():
    return svg(wifi(WHITE) + badge(RED, 19, 18.8, 4.2, None, exclamation(19, 18.8, 5)))


@picture("zaz_eth.png", 24)
def zaz_eth():
    return svg(stroke(WHITE, network_tree()))


def more_glyph():
    return ('<rect x="3.5" y="3.5" width="7" height="7" rx="2"/><rect x="13.5" y="3.5" width="7" height="7" rx="2"/>'
            '<rect x="3.5" y="13.5" width="7" height="7" rx="2"/><rect x="13.5" y="13.5" width="7" height="7" rx="2"/>')


def devices_glyph():
    # A screen with a phone in front of it; the screen's lines stop short of the phone.
    return ('<path d="M12.5 15H4a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2v0.8"/><path d="M5.5 19.5h5M8 15v4.5"/>'
            '<rect x="14.5" y="9" width="7" height="12" rx="1.8"/>')


def guide_glyph():
    return ('<circle cx="12" cy="12" r="9.2"/>'
            '<path d="M9.4 9.4a2.7 2.7 0 1 1 3.9 2.4c-0.8 0.4-1.3 1-1.3 1.9v0.6"/>')


def guide_dot(colour):
    return fill(colour, '<circle cx="12" cy="17.2" r="1.25"/>')


@picture("ic_more_normal.png", 18)
def ic_more_normal():
    return svg(stroke(WHITE, more_glyph()))


@picture("ic_more_press.png", 18)
def ic_more_press():
    return svg(stroke(WHITE, more_glyph(), opacity=0.6))


@picture("ic_device_normal.png", 18)
def ic_device_normal():
    return svg(stroke(WHITE, devices_glyph()))


@picture("ic_device_press.png", 18)
def ic_device_press():
    return svg(stroke(WHITE, devices_glyph(), opacity=0.6))


@picture("ic_guide_normal.png", 18)
def ic_guide_normal():
    return svg(stroke(WHITE, guide_glyph()) + guide_dot(WHITE))


@picture("ic_guide_press.png", 18)
def ic_guide_press():
    return svg('<g opacity="0.6">' + stroke(WHITE, guide_glyph()) + guide_dot(WHITE) + '</g>')


# ---- device list on its light page ----

@picture("ic_back.png", 24)
def ic_back():
    return svg(stroke(INK, '<path d="M19.5 12H5M11 6l-6 6 6 6"/>'))


def broken_link():
    # Two halves of a chain link pulled apart, with the spark of the break.
    return ('<g transform="rotate(-45 12 12)">'
            '<path d="M10 8.5H5.5a3.5 3.5 0 0 0 0 7H10"/><path d="M14 8.5h4.5a3.5 3.5 0 0 1 0 7H14"/>'
            '<path d="M12 4.2v1.8M12 18v1.8"/></g>')


@picture("icon_disconnect_normal.png", 24)
def icon_disconnect_normal():
    return svg(stroke(GREY, broken_link()))


@picture("icon_disconnect_down.png", 24)
def icon_disconnect_down():
    return svg(stroke(RED, broken_link()))


def stop_glyph(colour):
    return stroke(colour, '<circle cx="12" cy="12" r="9.2"/>') + fill(colour, '<rect x="8.6" y="8.6" width="6.8" height="6.8" rx="1.4"/>')


@picture("icon_ternimate_normal.png", 24)
def icon_ternimate_normal():
    return svg(stop_glyph(RED))


@picture("icon_ternimate_down.png", 24)
def icon_ternimate_down():
    return svg(stop_glyph(RED_DOWN))


def view_glyph(colour):
    return (stroke(colour, monitor())
            + fill(colour, '<path d="M10.4 7.4l4.6 2.9-4.6 2.9z"/>'))


@picture("icon_view_normal.png", 24)
def icon_view_normal():
    return svg(view_glyph(ACCENT))


@picture("icon_view_down.png", 24)
def icon_view_down():
    return svg(view_glyph(ACCENT_DOWN))


@picture("touch_enable_normal.png", 24)
def touch_enable_normal():
    return svg(stroke(ACCENT, hand()))


@picture("touch_disable_normal.png", 24)
def touch_disable_normal():
    return svg(stroke(GREY, hand()) + stroke(WHITE, slash(), 4.2) + stroke(GREY, slash()))


@picture("ic_loading.png", 24)
def ic_loading():
    # Twelve spokes fading round the circle; the label turns the picture.
    spokes = []
    for i in range(12):
        angle = 90 - i * 30
        x1, y1 = arc_point(12, 12, 5.2, angle)
        x2, y2 = arc_point(12, 12, 9.6, angle)
        spokes.append('<path d="M%.2f %.2fL%.2f %.2f" opacity="%.2f"/>' % (x1, y1, x2, y2, 1.0 - i * 0.07))
    return svg(stroke(ACCENT, "".join(spokes), 2.2))


@picture("bg_device_empty.png", 186, 180)
def bg_device_empty():
    return svg(
        '<ellipse cx="93" cy="158" rx="70" ry="9" fill="%s"/>' % GREY_LIGHT
        + '<rect x="28" y="34" width="112" height="78" rx="9" fill="#FFFFFF" stroke="#D3D7DE" stroke-width="4"/>'
        + '<rect x="38" y="44" width="92" height="58" rx="4" fill="#F0F4FF"/>'
        + '<path d="M84 112v22M66 136h36" fill="none" stroke="#D3D7DE" stroke-width="4" stroke-linecap="round"/>'
        + '<rect x="118" y="78" width="40" height="68" rx="8" fill="#FFFFFF" stroke="%s" stroke-width="4"/>' % ACCENT
        + '<path d="M133 137h10" fill="none" stroke="%s" stroke-width="4" stroke-linecap="round"/>' % ACCENT
        + '<path d="M58 74h34" fill="none" stroke="#C4D6FF" stroke-width="4" stroke-linecap="round" stroke-dasharray="2 9"/>'
        + '<circle cx="150" cy="30" r="5" fill="none" stroke="#C4D6FF" stroke-width="3"/>'
        + '<circle cx="30" cy="130" r="3.5" fill="#C4D6FF"/>',
        186, 180)


# ---- device kinds (rows of the device list, transfer notices) ----

def device(body, solid=""):
    return svg(stroke(ACCENT, body, 1.8) + (fill(ACCENT, solid) if solid else ""))


@picture("device_zaz.png", 58)
def device_zaz():
    # A meeting-room screen on its feet: this receiver's own kind.
    return device('<rect x="2.5" y="4" width="19" height="12.5" rx="1.8"/><path d="M7.5 16.5L6 20.5M16.5 16.5l1.5 4"/>',
                  '<circle cx="12" cy="13.6" r="1.1"/>')


@picture("device_phone.png", 58)
def device_phone():
    return device('<rect x="6.5" y="2.5" width="11" height="19" rx="2.6"/><path d="M10.8 18.3h2.4"/>')


@picture("device_computer.png", 58)
def device_computer():
    return device('<rect x="4.5" y="5" width="15" height="10.5" rx="1.6"/><path d="M2.5 19h19"/>')


@picture("device_chromecast.png", 58)
def device_chromecast():
    # A display stick with its plug.
    return device('<rect x="3" y="8" width="13.5" height="8" rx="4"/><path d="M16.5 10.5h3.2a1 1 0 0 1 1 1v1a1 1 0 0 1-1 1h-3.2"/>', '<circle cx="7" cy="12" r="1.3"/>')


@picture("device_airplay.png", 58)
def device_airplay():
    # A tablet playing its screen out.
    return device('<rect x="4.5" y="2.5" width="15" height="19" rx="2.4"/>', '<path d="M10.2 8.8l5 3.2-5 3.2z"/>')


@picture("device_dongle.png", 58)
def device_dongle():
    # The sharing button: a round puck with its plug on a short cable.
    return device('<circle cx="9.5" cy="12" r="6.8"/><circle cx="9.5" cy="12" r="2.8"/><path d="M16.3 12h1.9"/>'
                  '<rect x="18.2" y="9.8" width="3.3" height="4.4" rx="0.8"/>')


@picture("device_miracast.png", 58)
def device_miracast():
    # A screen receiving over the air.
    return device('<rect x="3" y="5" width="18" height="12" rx="1.8"/><path d="M9 20.5h6"/>'
                  '<path d="M9.4 12.8a3.7 3.7 0 0 1 5.2 0M7.4 10.6a6.6 6.6 0 0 1 9.2 0"/>', '<circle cx="12" cy="14.6" r="1.1"/>')


@picture("device_webcast.png", 58)
def device_webcast():
    return device('<circle cx="12" cy="12" r="9"/><ellipse cx="12" cy="12" rx="3.8" ry="9"/><path d="M3 12h18"/>'
                  '<path d="M4.6 7.5h14.8M4.6 16.5h14.8"/>')


# ---- pin code window: the dark bar and the white card ----

@picture("head_pin.png", 30)
def head_pin():
    # The connection code: a field of three hidden digits.
    return svg(stroke(WHITE, '<rect x="2.5" y="6" width="19" height="12" rx="3"/>', 1.8)
               + fill(WHITE, '<circle cx="8" cy="12" r="1.5"/><circle cx="12" cy="12" r="1.5"/><circle cx="16" cy="12" r="1.5"/>'))


@picture("ic_pop_Broadcast.png", 30)
def ic_pop_broadcast():
    # A point sending to both sides; the name with a blank before ".png" is
    # given to it by an alias in the resource file.
    arcs = []
    for r in (5.0, 9.0):
        for side, sweep in ((180, 0), (0, 1)):
            x1, y1 = arc_point(12, 12, r, side + (45 if side == 0 else -45))
            x2, y2 = arc_point(12, 12, r, side - (45 if side == 0 else -45))
            arcs.append('<path d="M%.2f %.2f A%g %g 0 0 %d %.2f %.2f"/>' % (x1, y1, r, r, sweep, x2, y2))
    return svg(stroke(WHITE, "".join(arcs)) + fill(WHITE, '<circle cx="12" cy="12" r="2.1"/>'))


@picture("header_wifi.png", 18)
def header_wifi():
    return svg(wifi(ACCENT))


@picture("header_wifi_error.png", 18)
def header_wifi_error():
    return svg(wifi(ACCENT) + badge(RED, 19, 18.8, 4.2, WHITE, exclamation(19, 18.8, 5)))


@picture("header_wifi_noconnect.png", 18)
def header_wifi_noconnect():
    return svg(wifi(GREY) + stroke(WHITE, slash(), 4.2) + stroke(GREY, slash()))


@picture("header_wifi_eth.png", 18)
def header_wifi_eth():
    return svg(stroke(ACCENT, network_tree()))


@picture("header_device.png", 18)
def header_device():
    return svg(stroke(ACCENT, monitor()))


@picture("ic_floating.png", 18)
def ic_floating():
    # A window with a small window floating in its corner.
    return svg(stroke(ACCENT, '<rect x="2.5" y="4" width="19" height="16" rx="2.2"/>')
               + fill(ACCENT, '<rect x="12" y="12" width="7" height="5.5" rx="1.2"/>'))


@picture("header_home.png", 18)
def header_home():
    return svg(stroke(ACCENT, '<path d="M3.5 11L12 4l8.5 7"/><path d="M6 9.2V20h12V9.2"/><path d="M10 20v-5h4v5"/>'))


@picture("ic_arrow_right.png", 16)
def ic_arrow_right():
    return svg(stroke(GREY, chevron_right(), 2.2))


# ---- file transfer panel (dark) and its notices ----

@picture("ic_shutdown.png", 24)
def ic_shutdown():
    return svg(stroke(WHITE, cross(6.5)))


def step_badge(d):
    return svg(fill(ACCENT, '<circle cx="12" cy="12" r="11"/>') + stroke(WHITE, digit(d), 2.0))


@picture("ic_first.png", 18)
def ic_first():
    return step_badge(1)


@picture("ic_second.png", 18)
def ic_second():
    return step_badge(2)


@picture("ic_wifi_enable.png", 12)
def ic_wifi_enable():
    return svg(wifi(WHITE, 2.6))


@picture("ic_device.png", 12)
def ic_device():
    return svg(stroke(WHITE, monitor(), 2.6))


@picture("scale.png", 12)
def scale():
    return svg(stroke(WHITE, enlarge_corners(), 2.6))


@picture("bg_notify_window#2x.png", 453, 120)
def bg_notify_window():
    # The white card of a transfer notice with its soft shadow; the layout's
    # margins (20, 2, 6, 4) leave room for the shadow.
    return svg(
        '<defs><filter id="shade" x="-10%" y="-30%" width="120%" height="160%">'
        '<feGaussianBlur stdDeviation="4"/></filter></defs>'
        '<rect x="16" y="4" width="431" height="110" rx="12" fill="#071B43" opacity="0.16" filter="url(#shade)"/>'
        '<rect x="14" y="2" width="433" height="112" rx="12" fill="#FFFFFF"/>',
        453, 120)


def round_mark(colour, mark):
    return svg(fill(colour, '<circle cx="12" cy="12" r="11"/>') + mark)


@picture("icon_success.png", 58)
def icon_success():
    return round_mark(GREEN, stroke(WHITE, check(), 2.2))


@picture("icon_error2.png", 58)
def icon_error2():
    return round_mark(RED, stroke(WHITE, cross(8), 2.2))


# ---- shared dialogs and the more menu ----

@picture("icon_error_2x.png", 58)
def icon_error_2x():
    return round_mark(RED, exclamation(12, 12, 11, WHITE, 2.2))


@picture("ic_notice.png", 58)
def ic_notice():
    return round_mark(ACCENT, stroke(WHITE, '<path d="M12 10.8v6"/>', 2.2)
                      + fill(WHITE, '<circle cx="12" cy="7.3" r="1.35"/>'))


@picture("ic_copy_normal.png", 24)
def ic_copy_normal():
    # The screen group: a screen behind another.
    return svg(stroke(ACCENT, '<path d="M8 9.5V6a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v5.5a2 2 0 0 1-2 2h-2.5"/>'
                              '<rect x="3" y="9.5" width="13.5" height="9.5" rx="2"/><path d="M7 21.5h5.5"/>'))


@picture("ic_setting.png", 24)
def ic_setting():
    return svg(stroke(ACCENT, gear(), 1.8))


@picture("ic_about_normal.png", 24)
def ic_about_normal():
    return svg(stroke(ACCENT, '<circle cx="12" cy="12" r="9.2"/><path d="M12 11v5.5"/>')
               + fill(ACCENT, '<circle cx="12" cy="7.8" r="1.25"/>'))


@picture("bg_pop-up_triangle.png", 16, 8)
def bg_pop_up_triangle():
    # The tip under the white menu, pointing down at the menu button.
    return svg('<path d="M0 0H16L9.2 7.3a1.6 1.6 0 0 1-2.4 0Z" fill="#FFFFFF"/>', 16, 8)


# ---- settings, log feedback, about, update dialog, connection guide ----

@picture("ic_return.png", 24)
def ic_return():
    return svg(stroke(INK, chevron_left(), 2.2))


@picture("ic_close.png", 24)
def ic_close():
    return svg(stroke(INK, cross(6), 2.0))


def pencil():
    return '<path d="M4 20l0.9-4.3L15.4 5.2a2 2 0 0 1 2.8 0l0.6 0.6a2 2 0 0 1 0 2.8L8.3 19.1z"/><path d="M13.4 7.2l3.4 3.4"/>'


@picture("ic_edit_normal.png", 18)
def ic_edit_normal():
    return svg(stroke(GREY, pencil()))


@picture("ic_edit_pressed.png", 18)
def ic_edit_pressed():
    return svg(stroke(ACCENT, pencil()))


def switch(on):
    track = ACCENT if on else "#DCDFE5"
    knob_x = 45 if on else 15
    return svg(
        '<defs><filter id="knob" x="-30%" y="-30%" width="160%" height="160%"><feGaussianBlur stdDeviation="0.8"/></filter></defs>'
        + '<rect x="1" y="2" width="58" height="26" rx="13" fill="%s"/>' % track
        + '<circle cx="%g" cy="15.6" r="11" fill="#071B43" opacity="0.18" filter="url(#knob)"/>' % knob_x
        + '<circle cx="%g" cy="15" r="11" fill="#FFFFFF"/>' % knob_x,
        60, 30)


@picture("switch_off.png", 60, 30)
def switch_off():
    return switch(False)


@picture("switch_on.png", 60, 30)
def switch_on():
    return switch(True)


@picture("logFeedback_success.png", 24)
def log_feedback_success():
    return round_mark(ACCENT, stroke(WHITE, check(), 2.2))


def guide_tile(glyph):
    """A guide card's picture: white marks on an accent tile."""
    return svg(fill(ACCENT, '<rect width="24" height="24" rx="6.5"/>') + scaled(glyph, 15, (4.5, 4.5)))


@picture("ic_guide_install.png", 42)
def ic_guide_install():
    return guide_tile(stroke(WHITE, '<path d="M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5M4 15.5v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3"/>', 2.4))


@picture("ic_guide_wifi.png", 42)
def ic_guide_wifi():
    return guide_tile(wifi(WHITE, 2.4))


@picture("ic_guide_connect.png", 42)
def ic_guide_connect():
    return guide_tile(stroke(WHITE, monitor(), 2.4)
                      + fill(WHITE, '<circle cx="8.5" cy="10.2" r="1.5"/><circle cx="12" cy="10.2" r="1.5"/>'
                                    '<circle cx="15.5" cy="10.2" r="1.5"/>'))


@picture("ic_guide_enlarge.png", 18)
def ic_guide_enlarge():
    return svg(stroke(ACCENT, '<circle cx="10.5" cy="10.5" r="6.8"/><path d="M15.5 15.5L20.5 20.5M8 10.5h5M10.5 8v5"/>', 2.2))


# ---- screen group connect page ----

@picture("ic_list_sub-device.png", 30)
def ic_list_sub_device():
    # A member screen: a screen with a smaller one inside.
    return svg(stroke(ACCENT, monitor(), 1.8)
               + fill(ACCENT, '<rect x="12.5" y="9.5" width="6" height="4.5" rx="1"/>'))


@picture("ic_in-group-Connected.png", 66)
def ic_in_group_connected():
    return svg(fill(ACCENT, '<circle cx="12" cy="12" r="11.5" opacity="0.14"/><circle cx="12" cy="12" r="8.6"/>')
               + stroke(WHITE, '<path d="M8.3 12.2l2.6 2.6 5-5.2"/>', 1.9))


# ---- projection window: the pause overlay (on its dark veil) ----

@picture("ic_pause.webp", 240, 108)
def ic_pause():
    return svg('<circle cx="120" cy="54" r="46" fill="#FFFFFF" opacity="0.12"/>'
               '<circle cx="120" cy="54" r="46" fill="none" stroke="#FFFFFF" stroke-width="4"/>'
               '<rect x="103" y="34" width="11" height="40" rx="4" fill="#FFFFFF"/>'
               '<rect x="126" y="34" width="11" height="40" rx="4" fill="#FFFFFF"/>', 240, 108)


# ---- projection window: its buttons, drawn over the sender's video ----
#
# Each picture is the whole 80-pixel button, and it is opaque: the buttons
# are native windows over the video sink's native window, so whatever a
# picture leaves clear shows the window's black, never the video. A dark
# square tile with a white mark reads on any picture and on the black around
# it (its faint inner line keeps the edge on black); hovering lightens the
# tile, pressing fills it with the accent (red for the close button, which
# ends the projection).

PROJECTION_STATES = (("normal", "#25272B"), ("hover", "#3A3D43"), ("press", ACCENT))


def exit_corners():
    return '<path d="M9 4v5H4M15 4v5h5M20 15h-5v5M4 15h5v5"/>'


def speaker():
    return '<path d="M3.5 9.2h3.6L12 5v14l-4.9-4.2H3.5z"/>'


def sound_waves():
    return '<path d="M15.6 9.2a4 4 0 0 1 0 5.6M18.4 6.4a8 8 0 0 1 0 11.2"/>'


def keyboard():
    keys = "".join('<path d="M%g %gh0.01"/>' % (x, y) for y in (10.2, 13.4) for x in (6.6, 9.8, 13, 16.2, 19.4)
                   if not (y == 13.4 and x in (9.8, 13, 16.2)))
    return '<rect x="2.5" y="6" width="19" height="12" rx="2.2"/>' + keys + '<path d="M9.8 13.4h6.4"/>'


def projection_button(glyph, tile):
    return svg('<rect width="80" height="80" fill="%s"/>' % tile
               + '<rect x="0.75" y="0.75" width="78.5" height="78.5" fill="none" stroke="#FFFFFF" stroke-width="1.5" opacity="0.12"/>'
               + scaled(stroke(WHITE, glyph, 2.0), 24, (28, 28)), 80, 80)


PROJECTION_GLYPHS = {
    "close": cross(6),
    "full": enlarge_corners(),
    "exit_full": exit_corners(),
    "audio_on": speaker() + sound_waves(),
    "audio_off": speaker() + '<path d="M16 9.5l5 5M21 9.5l-5 5"/>',
    "keyboard": keyboard(),
}


def register_projection_buttons():
    for glyph_name, glyph in PROJECTION_GLYPHS.items():
        for state, tile in PROJECTION_STATES:
            if glyph_name == "close" and state == "press":
                tile = RED
            picture("ic_projection_%s_%s.png" % (glyph_name, state), 80)(
                lambda glyph=glyph, tile=tile: projection_button(glyph, tile))


register_projection_buttons()


# ---- the program's icon (tray, window icon, about page) ----

@picture("trayicon.png", 256, folder=ICON_OUT, scale=1)
def trayicon():
    # A blue tile with a white screen sending its picture out: an arrow
    # rising from inside the screen through a gap in its top edge.
    glyph = stroke(WHITE, '<path d="M7.6 8.4H5.4a2 2 0 0 0-2 2v6.2a2 2 0 0 0 2 2h13.2a2 2 0 0 0 2-2v-6.2a2 2 0 0 0-2-2h-2.2"/>'
                          '<path d="M12 18.6v2M8.6 20.8h6.8"/>'
                          '<path d="M12 14.4V3.2M9 6.2l3-3 3 3"/>', 2.1)
    return svg('<defs><linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">'
               '<stop offset="0" stop-color="#4C8BFF"/><stop offset="1" stop-color="%s"/></linearGradient></defs>'
               '<rect x="4" y="4" width="248" height="248" rx="56" fill="url(#tile)"/>' % ACCENT
               + scaled(glyph, 200, (28, 28)), 256, 256)


# ---- making the files ----

def rasterise(name, draw, width, height, scale, folder):
    source = os.path.join(SRC, os.path.splitext(name)[0] + ".svg")
    with open(source, "w", encoding="utf-8") as out:
        out.write(draw())
    target = os.path.join(folder, name)
    webp = name.endswith(".webp")
    png = target + ".tmp.png" if webp else target
    subprocess.run(["rsvg-convert", "-w", str(width * scale), "-h", str(height * scale), "-f", "png",
                    "-o", png, source], check=True)
    if webp:
        # Lossless, so the flat edges stay clean; Qt reads it through the
        # WebP image format plugin (qt5-image-formats-plugins).
        try:
            subprocess.run(["cwebp", "-quiet", "-lossless", png, "-o", target], check=True)
        finally:
            os.remove(png)


def make_qrcode():
    # Error correction M, two modules of quiet zone; the panels put it on white.
    target = os.path.join(OUT, "download_qrcode.png")
    subprocess.run(["qrencode", "-t", "PNG", "-l", "M", "-s", "10", "-m", "2", "-o", target, DOWNLOAD_ADDRESS],
                   check=True)
    if shutil.which("zbarimg"):
        read = subprocess.run(["zbarimg", "--quiet", "--raw", target], check=True, capture_output=True, text=True)
        if read.stdout.strip() != DOWNLOAD_ADDRESS:
            sys.exit("download_qrcode.png reads back as %r" % read.stdout.strip())


def main(names):
    for tool in ("rsvg-convert", "qrencode", "cwebp"):
        if not shutil.which(tool):
            sys.exit("%s is missing (apt-get install librsvg2-bin qrencode webp)" % tool)
    os.makedirs(SRC, exist_ok=True)
    wanted = set(names)
    known = set(PICTURES) | {"download_qrcode.png"}
    known |= {os.path.splitext(n)[0] for n in known}
    unknown = wanted - known
    if unknown:
        sys.exit("unknown pictures: %s" % ", ".join(sorted(unknown)))
    for name, (draw, width, height, scale, folder) in sorted(PICTURES.items()):
        if not wanted or name in wanted or os.path.splitext(name)[0] in wanted:
            rasterise(name, draw, width, height, scale, folder)
    if not wanted or wanted & {"download_qrcode", "download_qrcode.png"}:
        make_qrcode()


if __name__ == "__main__":
    main(sys.argv[1:])
