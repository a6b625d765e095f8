#!/usr/bin/env python3
"""Draws the suite's artwork as plain SVG files, and resources.tsv beside them.

Run it from anywhere: `python3 data/artwork/draw.py`. The files it writes are
committed; this script is how they are kept coherent (one palette, one glyph
set, one stroke rule) when one of them changes.

The SVG kept to what Qt SVG (Tiny 1.2) draws: paths made of M/L/C/Z only (arcs
are turned into Bezier curves here), rects, circles, linear and radial
gradients, fill and stroke opacity. No text elements, filters, masks, CSS or
external references; the wordmark is drawn from the stroke glyphs below.
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# One palette for the whole family. DEEP is the status strip's own brush colour
# and LIME its "light" text colour, so the artwork sits with them.
INK = "#1B0A33"
DEEP = "#330066"
BRAND = "#4B1D99"
VIOLET = "#6C3CE0"
LAV = "#B9A3F5"
PALE = "#F1ECFD"
LIME = "#D4FF55"
LIME_DARK = "#7FAE0A"
AMBER = "#FFB23E"
CORAL = "#FF5A6E"
SLATE = "#6E6785"
SLATE_DARK = "#4A4560"
MIST = "#C9C4D6"
WHITE = "#FFFFFF"


def f(v):
    """Numbers short and stable in the output."""
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


# ---------------------------------------------------------------- path helpers

def pt(cx, cy, r, a):
    """Point at angle a (degrees, clockwise on screen from +x)."""
    t = math.radians(a)
    return cx + r * math.cos(t), cy + r * math.sin(t)


def arc(cx, cy, r, a0, a1, move=False):
    """Circle arc from a0 to a1 as cubic Beziers; starts with M when move is set,
    else with L to the arc's start (a no-op when the pen is already there)."""
    x0, y0 = pt(cx, cy, r, a0)
    out = [("M" if move else "L") + f"{f(x0)},{f(y0)}"]
    n = max(1, math.ceil(abs(a1 - a0) / 90.0))
    step = (a1 - a0) / n
    k = 4.0 / 3.0 * math.tan(math.radians(step) / 4.0)
    a = a0
    for _ in range(n):
        b = a + step
        ax, ay = pt(cx, cy, r, a)
        bx, by = pt(cx, cy, r, b)
        ta, tb = math.radians(a), math.radians(b)
        c1 = (ax - k * r * math.sin(ta), ay + k * r * math.cos(ta))
        c2 = (bx + k * r * math.sin(tb), by - k * r * math.cos(tb))
        out.append(f"C{f(c1[0])},{f(c1[1])} {f(c2[0])},{f(c2[1])} {f(bx)},{f(by)}")
        a = b
    return " ".join(out)


def circle_path(cx, cy, r):
    return arc(cx, cy, r, 0, 360, move=True) + " Z"


def rrect_path(x, y, w, h, r):
    return (f"M{f(x + r)},{f(y)} L{f(x + w - r)},{f(y)} "
            + arc(x + w - r, y + r, r, -90, 0) + f" L{f(x + w)},{f(y + h - r)} "
            + arc(x + w - r, y + h - r, r, 0, 90) + f" L{f(x + r)},{f(y + h)} "
            + arc(x + r, y + h - r, r, 90, 180) + f" L{f(x)},{f(y + r)} "
            + arc(x + r, y + r, r, 180, 270) + " Z")


def stroke(d, color, width, opacity=1.0, cap="round", extra=""):
    op = f' stroke-opacity="{f(opacity)}"' if opacity < 1 else ""
    return (f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{f(width)}"'
            f' stroke-linecap="{cap}" stroke-linejoin="round"{op}{extra}/>')


def fill(d, color, opacity=1.0):
    op = f' fill-opacity="{f(opacity)}"' if opacity < 1 else ""
    return f'<path d="{d}" fill="{color}"{op}/>'


def rect(x, y, w, h, color, rx=0, opacity=1.0, line=None, line_w=1):
    op = f' fill-opacity="{f(opacity)}"' if opacity < 1 else ""
    r = f' rx="{f(rx)}" ry="{f(rx)}"' if rx else ""
    st = f' stroke="{line}" stroke-width="{f(line_w)}"' if line else ""
    return f'<rect x="{f(x)}" y="{f(y)}" width="{f(w)}" height="{f(h)}"{r} fill="{color}"{op}{st}/>'


def dot(cx, cy, r, color, opacity=1.0, line=None, line_w=1):
    op = f' fill-opacity="{f(opacity)}"' if opacity < 1 else ""
    st = f' stroke="{line}" stroke-width="{f(line_w)}"' if line else ""
    return f'<circle cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}" fill="{color}"{op}{st}/>'


_grad_count = [0]


def linear(stops, x1=0, y1=0, x2=0, y2=1, user=False):
    """A gradient definition, in bounding-box units unless user is set (then in
    the picture's own units); returns (id, element)."""
    _grad_count[0] += 1
    gid = f"g{_grad_count[0]}"
    s = "".join(f'<stop offset="{f(o)}" stop-color="{c}"/>' for o, c in stops)
    units = ' gradientUnits="userSpaceOnUse"' if user else ""
    return gid, (f'<linearGradient id="{gid}"{units} x1="{f(x1)}" y1="{f(y1)}" x2="{f(x2)}" y2="{f(y2)}">'
                 f"{s}</linearGradient>")


def radial(stops, cx=0.5, cy=0.5, r=0.5, opacities=None):
    _grad_count[0] += 1
    gid = f"g{_grad_count[0]}"
    pieces = []
    for i, (o, c) in enumerate(stops):
        so = f' stop-opacity="{f(opacities[i])}"' if opacities else ""
        pieces.append(f'<stop offset="{f(o)}" stop-color="{c}"{so}/>')
    return gid, (f'<radialGradient id="{gid}" cx="{f(cx)}" cy="{f(cy)}" r="{f(r)}">'
                 f'{"".join(pieces)}</radialGradient>')


def svg(w, h, body, vb=None, stretch=False, defs=()):
    vb = vb or (0, 0, w, h)
    par = ' preserveAspectRatio="none"' if stretch else ""
    d = f"<defs>{''.join(defs)}</defs>" if defs else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny"'
            f' width="{f(w)}" height="{f(h)}" viewBox="{" ".join(f(v) for v in vb)}"{par}>'
            f"{d}{''.join(body)}</svg>\n")


# ---------------------------------------------------------------- stroke glyphs
# Cap height 10, baseline at y = 10; each entry: (advance, path in glyph units).

def _glyphs():
    g = {}
    g["O"] = (7, "M0,3.5 " + arc(3.5, 3.5, 3.5, 180, 360) + " L7,6.5 " + arc(3.5, 6.5, 3.5, 0, 180) + " Z")
    g["0"] = (6, "M0,3 " + arc(3, 3, 3, 180, 360) + " L6,7 " + arc(3, 7, 3, 0, 180) + " Z")
    g["R"] = (6, "M0,10 L0,0 L3.2,0 " + arc(3.2, 2.6, 2.6, -90, 90) + " L0,5.2 M2.9,5.2 L6,10")
    g["B"] = (6, "M0,4.8 L3,4.8 " + arc(3, 2.4, 2.4, 90, -90) + " L0,0 L0,10 L3.3,10 "
              + arc(3.3, 7.4, 2.6, 90, -90) + " L0,4.8")
    g["X"] = (6, "M0,0 L6,10 M6,0 L0,10")
    g["4"] = (6.2, "M4.6,10 L4.6,0 L0,6.8 L6.2,6.8")
    g["2"] = (6, arc(3, 3, 3, 195, 385, move=True) + " L0,10 L6,10")
    g["C"] = (6.2, arc(3.5, 3.5, 3.5, -40, -180, move=True) + " L0,6.5 " + arc(3.5, 6.5, 3.5, 180, 40))
    g["L"] = (5, "M0,0 L0,10 L5,10")
    g["E"] = (5.4, "M5.4,0 L0,0 L0,10 L5.4,10 M0,5 L4.6,5")
    g["A"] = (6.6, "M0,10 L3.3,0 L6.6,10 M1.25,6.4 L5.35,6.4")
    g["N"] = (6, "M0,10 L0,0 L6,10 L6,0")
    g["1"] = (3, "M0.2,2.2 L2.6,0 L2.6,10")
    g["5"] = (6, "M5.6,0 L0.9,0 L0.5,4.8 " + arc(3, 6.9, 3.1, -135, 140))
    g[" "] = (3.5, "")
    # Lower case for the band pictures (x-height 6, from y = 4).
    g["a"] = (6, circle_path(3, 7, 3) + " M6,4 L6,10")
    g["b"] = (6, "M0,0 L0,10 " + circle_path(3, 7, 3))
    g["g"] = (6, circle_path(3, 6.5, 3) + " M6,3.5 L6,10.5 " + arc(3, 10.5, 3, 0, 150))
    return g


GLYPHS = _glyphs()


def text_width(s, tracking):
    return sum(GLYPHS[c][0] for c in s) + tracking * (len(s) - 1)


def word(s, x, baseline, cap, color, weight, tracking=2.2, opacity=1.0):
    """Draws s with its left edge at x and its baseline at `baseline`; cap is the
    cap height in output units, weight the stroke width in output units."""
    k = cap / 10.0
    pieces, cx = [], 0.0
    for c in s:
        adv, d = GLYPHS[c]
        if d:
            pieces.append(f'<path transform="translate({f(cx)},0)" d="{d}"/>')
        cx += adv + tracking
    op = f' stroke-opacity="{f(opacity)}"' if opacity < 1 else ""
    return (f'<g transform="translate({f(x)},{f(baseline - cap)}) scale({f(k)})" fill="none"'
            f' stroke="{color}" stroke-width="{f(weight / k)}" stroke-linecap="round"'
            f' stroke-linejoin="round"{op}>{"".join(pieces)}</g>')


def wordmark(x, baseline, cap, main=WHITE, sub=LIME):
    """"ORBX420" heavy, then "CLEAR BEACON" light on the same baseline.
    Returns (svg, width)."""
    big = word("ORBX420", x, baseline, cap, main, cap * 0.2, tracking=2.4)
    w1 = text_width("ORBX420", 2.4) * cap / 10
    cap2 = cap * 0.62
    x2 = x + w1 + cap * 0.75
    small = word("CLEAR BEACON", x2, baseline, cap2, sub, cap * 0.12, tracking=2.6)
    w2 = text_width("CLEAR BEACON", 2.6) * cap2 / 10
    return big + small, x2 + w2 - x


# ---------------------------------------------------------------- motifs

def beacon(cx, cy, s, arcs=WHITE, light=LIME, tower=WHITE, sw=None, pairs=2):
    """The brand mark: a light on a mast sending arcs both ways. s is the size of
    the mark's box (about s wide and s tall, centred on cx, cy)."""
    sw = sw if sw is not None else s * 0.075
    ly = cy - s * 0.16
    out = [dot(cx, ly, s * 0.09, light)]
    radii = ((s * 0.22, 1.0), (s * 0.37, 0.75)) if pairs == 2 else ((s * 0.3, 1.0),)
    for r, op in radii:
        out.append(stroke(arc(cx, ly, r, -42, 42, move=True), arcs, sw, op))
        out.append(stroke(arc(cx, ly, r, 138, 222, move=True), arcs, sw, op))
    top = ly + s * 0.14
    foot = cy + s * 0.46
    half = s * 0.17
    out.append(stroke(f"M{f(cx)},{f(top)} L{f(cx - half)},{f(foot)} M{f(cx)},{f(top)} L{f(cx + half)},{f(foot)}"
                      f" M{f(cx - half * 0.62)},{f(top + (foot - top) * 0.62)} L{f(cx + half * 0.62)},{f(top + (foot - top) * 0.62)}",
                      tower, sw))
    return "".join(out)


def fan(cx, cy, radii, colors, sw, dot_r, dot_color, spread=45, opacities=None):
    """The Wi-Fi fan: a dot and arcs above it."""
    out = [dot(cx, cy, dot_r, dot_color)]
    for i, r in enumerate(radii):
        op = opacities[i] if opacities else 1.0
        out.append(stroke(arc(cx, cy, r, -90 - spread, -90 + spread, move=True), colors[i], sw, op))
    return "".join(out)


def padlock(x, y, w, body, shackle, hole, closed=True, sw=None):
    """A padlock whose body is w wide with its top left corner at x, y."""
    sw = sw if sw is not None else w * 0.17
    h = w * 0.8
    r = w * 0.3
    cx = x + w / 2
    out = []
    if closed:
        d = (f"M{f(cx - r)},{f(y + sw * 0.3)} L{f(cx - r)},{f(y - r * 0.9)} "
             + arc(cx, y - r * 0.9, r, 180, 360) + f" L{f(cx + r)},{f(y + sw * 0.3)}")
    else:
        lift = r * 0.85
        d = (f"M{f(cx + r)},{f(y + sw * 0.3)} L{f(cx + r)},{f(y - r * 0.9 - lift)} "
             + arc(cx, y - r * 0.9 - lift, r, 0, -180) + f" L{f(cx - r)},{f(y - lift * 0.55)}")
    out.append(stroke(d, shackle, sw))
    out.append(fill(rrect_path(x, y, w, h, w * 0.16), body))
    if hole:
        out.append(dot(cx, y + h * 0.42, w * 0.1, hole))
        out.append(stroke(f"M{f(cx)},{f(y + h * 0.45)} L{f(cx)},{f(y + h * 0.72)}", hole, w * 0.09))
    return "".join(out)


def access_point(cx, base_y, s, line, accent, sw, arcs_color=None, arcs_op=(1.0, 1.0), n_arcs=2):
    """A router box with its mast and waves; s is the box width."""
    bw, bh = s, s * 0.32
    x = cx - bw / 2
    y = base_y - bh
    out = [stroke(rrect_path(x, y, bw, bh, bh * 0.35), line, sw)]
    out.append(dot(x + bw * 0.25, y + bh / 2, sw * 0.6, accent))
    out.append(dot(x + bw * 0.42, y + bh / 2, sw * 0.6, accent))
    mast_top = y - s * 0.3
    out.append(stroke(f"M{f(cx + bw * 0.28)},{f(y)} L{f(cx + bw * 0.28)},{f(mast_top)}", line, sw))
    ac = arcs_color or accent
    for i in range(n_arcs):
        r = s * (0.2 + 0.19 * i)
        out.append(stroke(arc(cx + bw * 0.28, mast_top, r, -90 - 48, -90 + 48, move=True), ac, sw, arcs_op[i]))
    return "".join(out)


def laptop(x, y, w, line, sw, screen_fill=None):
    """A laptop: screen w wide with its top left at x, y, and a wider base."""
    h = w * 0.66
    out = []
    d = rrect_path(x, y, w, h, w * 0.1)
    if screen_fill:
        out.append(fill(d, screen_fill))
    out.append(stroke(d, line, sw))
    out.append(stroke(f"M{f(x - w * 0.1)},{f(y + h + sw * 1.4)} L{f(x + w * 1.1)},{f(y + h + sw * 1.4)}", line, sw))
    return "".join(out)


def tick(cx, cy, s, color, sw):
    return stroke(f"M{f(cx - s * 0.5)},{f(cy)} L{f(cx - s * 0.12)},{f(cy + s * 0.38)} L{f(cx + s * 0.55)},{f(cy - s * 0.4)}",
                  color, sw)


def tile(size, top, bottom, inset=0.5, radius=None):
    gid, gd = linear([(0, top), (1, bottom)])
    r = radius if radius is not None else size * 0.22
    return gd, fill(rrect_path(inset, inset, size - 2 * inset, size - 2 * inset, r), f"url(#{gid})")


# ---------------------------------------------------------------- the pictures

FILES = {}


def put(name, content):
    """Keeps a drawn file; gradient ids start again at g1 in the next one."""
    FILES[name] = content
    _grad_count[0] = 0


def tray(name, level):
    """Tray states on a 16 grid: 2 strong, 1 weak, 0 scanning."""
    if level:
        gd, t = tile(16, VIOLET, DEEP)
    else:
        gd, t = tile(16, SLATE, SLATE_DARK)
    body = [t]
    cx, cy = 8, 12.6
    if level == 2:
        body.append(fan(cx, cy, (4.4, 8.0), (LIME, LIME), 1.8, 1.7, LIME))
    elif level == 1:
        body.append(fan(cx, cy, (4.4, 8.0), (LIME, WHITE), 1.8, 1.7, LIME, opacities=(1.0, 0.3)))
    else:
        body.append(fan(cx, cy, (4.4, 8.0), (WHITE, WHITE), 1.8, 1.7, WHITE, opacities=(0.35, 0.35)))
        # A lens over the fan: looking for a network.
        body.append(dot(10.4, 9.4, 2.9, SLATE, line=WHITE, line_w=1.6))
        body.append(stroke("M12.5,11.5 L14.3,13.3", WHITE, 1.9))
    put(name, svg(16, 16, body, defs=[gd]))


def app_icon():
    gd, t = tile(32, VIOLET, DEEP, inset=1, radius=7)
    # One pair of arcs and a heavier line, so that the mark holds at 16 px too.
    body = [t, beacon(16, 16.5, 27, sw=3, pairs=1)]
    put("app-icon.svg", svg(32, 32, body, defs=[gd]))


def status_backgrounds():
    w, h = 612, 56
    gid, gd = linear([(0, "#37086C"), (0.5, DEEP), (1, "#2F005E")])
    body = [rect(0, 0, w, h, f"url(#{gid})"),
            rect(0, 0, w, 1, VIOLET),
            rect(0, h - 1, w, 1, INK)]
    put("statusbar-background.svg", svg(w, h, body, stretch=True, defs=[gd]))
    # The blink phase: the same strip ringed in the light colour, so the flash
    # reads at a glance while the text boxes keep their brush colour.
    body = [rect(0, 0, w, h, f"url(#{gid})"),
            rect(0, 0, w, 3, LIME), rect(0, h - 3, w, 3, LIME),
            rect(0, 0, 3, h, LIME), rect(w - 3, 0, 3, h, LIME),
            rect(3, 3, w - 6, 2, LIME, opacity=0.35), rect(3, h - 5, w - 6, 2, LIME, opacity=0.35)]
    put("statusbar-background-blink.svg", svg(w, h, body, stretch=True, defs=[gd]))


def status_network():
    sw = 2.4
    put("statusbar-infrastructure.svg",
        svg(32, 32, [access_point(14.5, 27, 21, WHITE, LIME, sw)]))
    put("statusbar-not-associated.svg",
        svg(32, 32, [access_point(14.5, 27, 21, MIST, MIST, sw, arcs_op=(0.45, 0.45)),
                     dot(24.5, 8, 5.2, CORAL),
                     stroke("M22.4,5.9 L26.6,10.1 M26.6,5.9 L22.4,10.1", WHITE, 1.8)]))
    # Two computers with the link arched over them, as on the settings page.
    body = [laptop(2.5, 16, 10.5, WHITE, sw), laptop(19, 16, 10.5, WHITE, sw),
            stroke("M8,12 C11,5 21,5 24,12", LIME, sw),
            dot(16, 6.9, 2, LIME)]
    put("statusbar-adhoc.svg", svg(32, 32, body))


def status_security():
    put("statusbar-secured.svg", svg(32, 32, [padlock(8.5, 15.5, 15, LIME, LIME, DEEP, closed=True, sw=2.4)]))
    put("statusbar-open.svg", svg(32, 32, [padlock(8.5, 15.5, 15, AMBER, AMBER, DEEP, closed=False, sw=2.4)]))
    put("statusbar-secured-idle.svg", svg(32, 32, [padlock(8.5, 15.5, 15, MIST, MIST, DEEP, closed=True, sw=2.4)]))
    put("statusbar-open-idle.svg", svg(32, 32, [padlock(8.5, 15.5, 15, MIST, MIST, DEEP, closed=False, sw=2.4)]))


def page_icons():
    # On the light pages: brand lines, violet accents.
    put("network-infrastructure-16.svg", svg(16, 16, [access_point(7.2, 14.5, 11.5, BRAND, VIOLET, 1.5)]))
    put("network-infrastructure-32.svg", svg(32, 32, [access_point(14.5, 28, 22, BRAND, VIOLET, 2.5)]))
    body16 = [laptop(1.5, 8, 5, BRAND, 1.4, screen_fill=PALE), laptop(9.5, 8, 5, BRAND, 1.4, screen_fill=PALE),
              stroke("M4,5.4 C5.5,2.2 10.5,2.2 12,5.4", VIOLET, 1.5)]
    put("network-adhoc-16.svg", svg(16, 16, body16))
    body32 = [laptop(2.5, 15, 10.5, BRAND, 2.5, screen_fill=PALE), laptop(19, 15, 10.5, BRAND, 2.5, screen_fill=PALE),
              stroke("M8,11 C11,4 21,4 24,11", VIOLET, 2.5),
              dot(16, 5.9, 1.8, VIOLET)]
    put("network-adhoc-32.svg", svg(32, 32, body32))
    put("security-padlock-small.svg", svg(11, 16, [padlock(1, 7.5, 9, BRAND, BRAND, None, sw=1.6), dot(5.5, 11, 1.3, PALE)]))


def signal_bars():
    gid, gd = linear([(0, "#E8FF9A"), (1, "#A9D61E")])
    put("signal-bar-lit.svg", svg(16, 16, [fill(rrect_path(2, 1, 12, 14, 2.2), f"url(#{gid})")], defs=[gd]))
    put("signal-bar-unlit.svg", svg(16, 16, [rect(2.5, 1.5, 11, 13, "#4A2A80", rx=2, line="#6A4AA6", line_w=1)]))


def page_banner():
    w, h = 228, 31
    gid, gd = linear([(0, DEEP), (0.7, BRAND), (1, VIOLET)], x2=1, y2=0)
    body = [fill(rrect_path(0, 0, w, h, 5), f"url(#{gid})"),
            beacon(17, 15.5, 24, sw=1.8)]
    wm, _ = wordmark(36, 21, 11)
    body.append(wm)
    # The brand's arcs fading in at the right end.
    for i, r in enumerate((14, 24, 34)):
        body.append(stroke(arc(w, h, r, 180, 270, move=True), WHITE, 3, 0.22 - i * 0.05))
    put("page-banner.svg", svg(w, h, body, stretch=True, defs=[gd]))


def load_pictures():
    # The scale in dialog units of its layout: bar well at 13..35 x 6..85, the
    # percentage label at 11..35 x 88..99.
    body = [rect(0.5, 0.5, 46, 100, INK, rx=4, line=BRAND, line_w=0.8),
            rect(12, 5, 24, 81, "#000000", rx=1.5),
            rect(10.5, 87.3, 25, 12.3, "#000000", rx=1.5)]
    for i in range(11):
        y = 85 - i * 7.9
        major = i in (0, 5, 10)
        c = LIME if major else LAV
        ln = 6 if major else 3
        op = 1.0 if major else 0.7
        body.append(stroke(f"M{f(10.5 - ln)},{f(y)} L10.5,{f(y)} M37.5,{f(y)} L{f(37.5 + ln)},{f(y)}", c, 0.9, op, cap="butt"))
    put("load-scale.svg", svg(71, 164, body, vb=(0, 0, 47, 101), stretch=True))

    n = 20
    pitch = 79 / n
    # One gradient over the whole bar, so each segment takes its own colour.
    gid, gd = linear([(0, CORAL), (0.3, AMBER), (0.6, LIME), (1, "#9BD11B")], y2=79, user=True)
    seg_full = [rect(0, 0, 22, 79, "#000000")]
    seg_empty = [rect(0, 0, 22, 79, "#000000")]
    for i in range(n):
        y = i * pitch + 0.55
        seg_full.append(rect(2, y, 18, pitch - 1.1, f"url(#{gid})", rx=0.6))
        seg_empty.append(rect(2, y, 18, pitch - 1.1, "#2E1A4F", rx=0.6))
    put("load-bar-filled.svg", svg(33, 128, seg_full, vb=(0, 0, 22, 79), stretch=True, defs=[gd]))
    put("load-bar-empty.svg", svg(33, 128, seg_empty, vb=(0, 0, 22, 79), stretch=True))


def wait_picture(name, clock):
    w, h = 238, 90
    gid, gd = linear([(0, DEEP), (1, BRAND)], x2=1, y2=1)
    body = [rect(0, 0, w, h, f"url(#{gid})"),
            rect(0, h - 3, w, 3, LIME, opacity=0.9),
            beacon(48 if clock else 70, 43, 58, sw=3.2)]
    # Three dots fading out: still working.
    x0, gap, r = (104, 20, 5.5) if clock else (134, 26, 6.5)
    for i, op in enumerate((1.0, 0.6, 0.3)):
        body.append(dot(x0 + i * gap, 45, r, LIME, opacity=op))
    if clock:
        # A stopwatch with its first quarter lit: up to fifteen seconds.
        cx, cy, r = 192, 47, 21
        body.append(dot(cx, cy, r, INK, opacity=0.55, line=WHITE, line_w=3.2))
        body.append(fill(f"M{cx},{cy} " + arc(cx, cy, r - 4.5, -90, 0) + " Z", LIME))
        body.append(stroke(f"M{cx - 5},{cy - r - 6} L{cx + 5},{cy - r - 6} M{cx},{cy - r - 6} L{cx},{cy - r - 1.5}", WHITE, 3.2))
        body.append(stroke(f"M{cx + r * 0.78},{cy - r * 0.78} L{cx + r * 0.95},{cy - r * 0.95}", WHITE, 3.2))
        for a in (0, 90, 180, 270):
            x0, y0 = pt(cx, cy, r - 4, a - 90)
            x1, y1 = pt(cx, cy, r - 1.5, a - 90)
            body.append(stroke(f"M{f(x0)},{f(y0)} L{f(x1)},{f(y1)}", WHITE, 2))
        body.append(dot(cx, cy, 2.6, WHITE))
    put(name, svg(w, h, body, stretch=True, defs=[gd]))


def connected_background():
    w, h = 320, 130
    gid, gd = linear([(0, BRAND), (1, INK)], x2=0.6, y2=1)
    rid, rd = radial([(0, LIME), (1, LIME)], cx=0.5, cy=0.5, r=0.5, opacities=(0.22, 0))
    cx, cy, r = 40, 42, 23
    body = [rect(0, 0, w, h, f"url(#{gid})"),
            rect(0, 0, w, 2, LIME, opacity=0.8),
            f'<circle cx="{cx}" cy="{cy}" r="{r + 14}" fill="url(#{rid})"/>',
            dot(cx, cy, r, DEEP, line=LIME, line_w=2.6),
            stroke(f"M{cx - r},{cy} L{cx + r},{cy}", LIME, 2),
            stroke(f"M{cx},{cy - r} C{cx - 14},{cy - 12} {cx - 14},{cy + 12} {cx},{cy + r}"
                   f" C{cx + 14},{cy + 12} {cx + 14},{cy - 12} {cx},{cy - r}", LIME, 2),
            stroke(f"M{cx - r * 0.85},{cy - 11} L{cx + r * 0.85},{cy - 11} M{cx - r * 0.85},{cy + 11} L{cx + r * 0.85},{cy + 11}", LIME, 1.6, 0.8),
            dot(cx + 17, cy + 17, 9.5, LIME, line=DEEP, line_w=2.5),
            tick(cx + 17, cy + 17, 10, DEEP, 2.6)]
    put("internet-connected-background.svg", svg(w, h, body, stretch=True, defs=[gd, rd]))


def select_utility_background():
    w, h = 505, 280
    gid, gd = linear([(0, DEEP), (1, INK)], x2=0.4, y2=1)
    body = [rect(0, 0, w, h, f"url(#{gid})"),
            rect(0, 0, w, 54, BRAND, opacity=0.55),
            rect(0, 54, w, 2, LIME)]
    body.append(beacon(52, 27, 40, sw=2.8))
    wm, _ = wordmark(82, 35, 16)
    body.append(wm)
    for i, r in enumerate((60, 100, 140, 180)):
        body.append(stroke(arc(505, 280, r, 180, 270, move=True), VIOLET, 6, 0.28 - i * 0.05))
    put("select-utility-background.svg", svg(w, h, body, stretch=True, defs=[gd]))


def wizard_backgrounds():
    w, h = 499, 281
    for name, band in (("wizard-background-welcome.svg", 40), ("wizard-background.svg", 26)):
        gid, gd = linear([(0, DEEP), (0.75, BRAND), (1, VIOLET)], x2=1, y2=0)
        body = [rect(0, 0, w, h, WHITE),
                rect(0, 0, w, band, f"url(#{gid})"),
                rect(0, band, w, 2, LIME)]
        if band > 30:
            body.append(beacon(24, 20, 30, sw=2.2))
            wm, _ = wordmark(44, 26, 12)
        else:
            body.append(beacon(17, 13, 20, sw=1.7))
            wm, _ = wordmark(32, 18, 9)
        body.append(wm)
        # Soft arcs in the corner, pale enough for text to sit on them.
        for i, r in enumerate((70, 115, 160)):
            body.append(stroke(arc(w, h, r, 180, 270, move=True), PALE, 14 - i * 3))
        put(name, svg(w, h, body, stretch=True, defs=[gd]))


def step_rail(x, ys, current, r):
    """A vertical rail of step nodes: done ones ticked, the current one lit."""
    out = [stroke(f"M{f(x)},{f(ys[0])} L{f(x)},{f(ys[-1])}", MIST, r * 0.45, cap="butt")]
    for i, y in enumerate(ys):
        if i < current:
            out.append(dot(x, y, r, VIOLET))
            out.append(tick(x, y, r * 1.1, WHITE, r * 0.36))
        elif i == current:
            out.append(dot(x, y, r * 1.2, LIME, line=DEEP, line_w=r * 0.4))
        else:
            out.append(dot(x, y, r, WHITE, line=MIST, line_w=r * 0.35))
    return "".join(out)


def step_pictogram(step, cx, cy, s):
    sw = s * 0.09
    if step == 0:
        return fan(cx, cy + s * 0.3, (s * 0.3, s * 0.55), (VIOLET, VIOLET), sw, s * 0.09, BRAND)
    if step == 1:
        return padlock(cx - s * 0.28, cy - s * 0.02, s * 0.56, BRAND, BRAND, LIME, sw=sw)
    if step == 2:
        d = rrect_path(cx - s * 0.32, cy - s * 0.36, s * 0.64, s * 0.72, s * 0.08)
        return (fill(d, WHITE) + stroke(d, BRAND, sw)
                + stroke(f"M{f(cx - s * 0.17)},{f(cy - s * 0.14)} L{f(cx + s * 0.17)},{f(cy - s * 0.14)}"
                         f" M{f(cx - s * 0.17)},{f(cy + s * 0.03)} L{f(cx + s * 0.08)},{f(cy + s * 0.03)}", VIOLET, sw * 0.8)
                + dot(cx + s * 0.3, cy + s * 0.3, s * 0.17, LIME, line=DEEP, line_w=sw * 0.6)
                + tick(cx + s * 0.3, cy + s * 0.3, s * 0.18, DEEP, sw * 0.7))
    return ""


def wizard_steps():
    # In dialog units: 38 x 50, beside the step labels at y 1, 13, 25, 37 (+5 to their middle).
    ys = (6, 18, 30, 42)
    names = ("wizard-step-network.svg", "wizard-step-security.svg", "wizard-step-profile.svg")
    for step, name in enumerate(names):
        body = [dot(14, 25, 12.5, PALE),
                step_pictogram(step, 14, 25, 22),
                step_rail(31, ys, step, 2.6)]
        put(name, svg(67, 94, body, vb=(0, 0, 38, 50), stretch=True))
    # The review frame, 158 x 68 units: four steps, three done, beside a rounded frame.
    body = [step_rail(9, (10, 25, 40, 55), 3, 3.2),
            fill(rrect_path(22, 2, 134, 64, 8), WHITE),
            stroke(rrect_path(22, 2, 134, 64, 8), LAV, 1.2)]
    put("wizard-review-frame.svg", svg(277, 128, body, vb=(0, 0, 158, 68), stretch=True))


def wizard_notice():
    gid, gd = linear([(0, VIOLET), (1, DEEP)])
    shield = ("M24,3 C31,6.5 36,7.5 42,7.5 L42,22 C42,33 34.5,40.5 24,45 C13.5,40.5 6,33 6,22 L6,7.5 C12,7.5 17,6.5 24,3 Z")
    body = [fill(shield, f"url(#{gid})"),
            dot(24, 20, 4.6, LIME),
            fill("M21.6,22 L26.4,22 L27.6,33 L20.4,33 Z", LIME)]
    put("wizard-security-notice.svg", svg(48, 48, body, defs=[gd]))


def wizard_bands():
    """Picture 172: four 16 x 16 pictures side by side (any band, a, b, g)."""
    defs, body = [], []
    tiles = ((SLATE, SLATE_DARK, None), (VIOLET, BRAND, "a"), (BRAND, DEEP, "b"), (LIME, LIME_DARK, "g"))
    for i, (top, bottom, letter) in enumerate(tiles):
        gid, gd = linear([(0, top), (1, bottom)])
        defs.append(gd)
        ox = i * 16
        body.append(fill(rrect_path(ox + 0.5, 0.5, 15, 15, 3.4), f"url(#{gid})"))
        if letter is None:
            body.append(fan(ox + 8, 12.2, (4.2, 7.6), (WHITE, WHITE), 1.7, 1.6, WHITE))
        else:
            color = DEEP if letter == "g" else WHITE
            # Glyphs are 6 wide; a and b sit on a baseline at 12.5, g hangs below it.
            cap = 8.6 if letter == "g" else 9.4
            base = 11.2 if letter == "g" else 12.6
            body.append(word(letter, ox + 8 - 0.3 * cap, base, cap, color, 1.75))
    put("wizard-band-icons.svg", svg(64, 16, body, defs=defs))


# ---------------------------------------------------------------- the table

# (number, kind, file, width, height, what, program). Sizes are those the
# layouts show (dialog units at 1.5 x 1.625 px for "MS Sans Serif" 8 and
# 1.75 x 1.875 px for "Arial" 9); icons are 16 or 32.
TABLE = [
    (128, "icon", "app-icon.svg", 32, 32, "window icon (big and small)", "orbx420"),
    (129, "bitmap", "statusbar-background.svg", 612, 56, "status bar background", "orbx420"),
    (132, "icon", "network-adhoc-16.svg", 16, 16, "networks list: ad hoc network", "orbx420"),
    (133, "icon", "network-infrastructure-16.svg", 16, 16, "networks list: infrastructure network", "orbx420"),
    (134, "bitmap", "statusbar-infrastructure.svg", 32, 32, "status bar: associated, infrastructure", "orbx420"),
    (135, "bitmap", "statusbar-adhoc.svg", 32, 32, "status bar: associated, ad hoc", "orbx420"),
    (136, "bitmap", "statusbar-secured.svg", 32, 32, "status bar: associated, encrypted", "orbx420"),
    (137, "bitmap", "statusbar-open.svg", 32, 32, "status bar: associated, open", "orbx420"),
    (138, "bitmap", "page-banner.svg", 228, 31, "page banner with the product name", "orbx420"),
    (142, "icon", "signal-bar-lit.svg", 16, 16, "signal meter: lit bar", "orbx420"),
    (144, "icon", "signal-bar-unlit.svg", 16, 16, "signal meter: unlit bar", "orbx420"),
    (145, "bitmap", "load-scale.svg", 71, 164, "statistics: scale around the load bar", "orbx420"),
    (146, "bitmap", "load-bar-filled.svg", 33, 128, "statistics: load bar, filled", "orbx420"),
    (147, "bitmap", "load-bar-empty.svg", 33, 128, "statistics: load bar, empty", "orbx420"),
    (148, "bitmap", "statusbar-not-associated.svg", 32, 32, "status bar: not associated", "orbx420"),
    (149, "bitmap", "statusbar-secured-idle.svg", 32, 32, "status bar: not associated, encrypted", "orbx420"),
    (150, "bitmap", "statusbar-open-idle.svg", 32, 32, "status bar: not associated, open", "orbx420"),
    (152, "bitmap", "security-padlock-small.svg", 11, 16, "settings page: security mark", "orbx420"),
    (153, "bitmap", "wait.svg", 238, 90, "wait box picture", "orbx420"),
    (156, "icon", "network-infrastructure-32.svg", 32, 32, "settings page: infrastructure", "orbx420"),
    (157, "icon", "network-adhoc-32.svg", 32, 32, "settings page: ad hoc", "orbx420"),
    (162, "bitmap", "internet-connected-background.svg", 320, 130, "Internet connected notice background", "orbx420"),
    (166, "icon", "tray-connected-strong.svg", 16, 16, "tray: associated, signal above 70 percent", "orbx420"),
    (167, "icon", "tray-scanning.svg", 16, 16, "tray: not associated, scanning", "orbx420"),
    (173, "bitmap", "select-utility-background.svg", 505, 280, "Select a Wireless Utility background", "orbx420"),
    (174, "icon", "tray-connected-weak.svg", 16, 16, "tray: associated, signal 70 percent or less", "orbx420"),
    (176, "bitmap", "statusbar-background-blink.svg", 612, 56, "status bar background, blink phase", "orbx420"),
    (134, "bitmap", "wizard-background.svg", 499, 281, "wizard page background (step pages)", "LinkGuide"),
    (138, "bitmap", "wizard-step-network.svg", 67, 94, "wizard step 1: selecting network", "LinkGuide"),
    (140, "bitmap", "wizard-security-notice.svg", 48, 48, "wizard security notice picture", "LinkGuide"),
    (141, "bitmap", "wizard-step-security.svg", 67, 94, "wizard step 2: applying security", "LinkGuide"),
    (142, "bitmap", "wizard-step-profile.svg", 67, 94, "wizard step 3: saving profile", "LinkGuide"),
    (143, "bitmap", "wizard-review-frame.svg", 277, 128, "wizard review: steps done beside the summary frame", "LinkGuide"),
    (172, "bitmap", "wizard-band-icons.svg", 64, 16, "wizard networks list: any band, a, b, g (16 x 16 each)", "LinkGuide"),
    (173, "bitmap", "wizard-background-welcome.svg", 499, 281, "wizard page background (opening pages)", "LinkGuide"),
    (174, "bitmap", "wait.svg", 236, 90, "wizard wait picture", "LinkGuide"),
    (175, "bitmap", "wait-up-to-15-seconds.svg", 236, 90, "wizard wait picture, up to 15 seconds", "LinkGuide"),
]


def main():
    tray("tray-connected-strong.svg", 2)
    tray("tray-connected-weak.svg", 1)
    tray("tray-scanning.svg", 0)
    app_icon()
    status_backgrounds()
    status_network()
    status_security()
    page_icons()
    signal_bars()
    page_banner()
    load_pictures()
    wait_picture("wait.svg", clock=False)
    wait_picture("wait-up-to-15-seconds.svg", clock=True)
    connected_background()
    select_utility_background()
    wizard_backgrounds()
    wizard_steps()
    wizard_notice()
    wizard_bands()
    for name, content in FILES.items():
        with open(os.path.join(HERE, name), "w", encoding="utf-8") as out:
            out.write(content)
    missing = sorted({row[2] for row in TABLE} - set(FILES))
    if missing:
        raise SystemExit(f"table names files that were not drawn: {missing}")
    with open(os.path.join(HERE, "resources.tsv"), "w", encoding="utf-8") as out:
        for row in TABLE:
            out.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
