#!/usr/bin/env python3
"""Makes docs/run.png: a run of Morven on a sample board, as a terminal shows it.

    docs/screenshot.py MORVEN MAKE_BOARD OUT.png

Runs MORVEN under tmux (80 x 25, xterm-256color, UTF-8) in a fresh board from
MAKE_BOARD, captures the pane with its colours, turns the ANSI colours into
HTML in the PC's palette, and has headless Chromium take the picture. Needs
tmux and chromium.
"""
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

COLUMNS, ROWS = 80, 25

# The PC text-mode palette, in ANSI order (ANSI is RGB-ordered, the PC BGR).
PALETTE = [
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa",
    "#00aaaa", "#aaaaaa", "#555555", "#ff5555", "#55ff55", "#ffff55",
    "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
]
DEFAULT_FG, DEFAULT_BG = PALETTE[7], PALETTE[0]

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def apply_sgr(params, pen):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        code = codes[i]
        if code == 0:
            pen.update(fg=None, bg=None, bold=False)
        elif code == 1:
            pen["bold"] = True
        elif code == 22:
            pen["bold"] = False
        elif 30 <= code <= 37:
            pen["fg"] = code - 30
        elif 90 <= code <= 97:
            pen["fg"] = code - 90 + 8
        elif 40 <= code <= 47:
            pen["bg"] = code - 40
        elif 100 <= code <= 107:
            pen["bg"] = code - 100 + 8
        elif code == 39:
            pen["fg"] = None
        elif code == 49:
            pen["bg"] = None
        elif code in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            pen["fg" if code == 38 else "bg"] = codes[i + 2] % 16
            i += 2
        i += 1


def to_html(captured):
    pen = {"fg": None, "bg": None, "bold": False}
    rows = []
    for line in captured.split("\n")[:ROWS]:
        out, pos = [], 0
        for match in list(SGR.finditer(line)) + [None]:
            end = match.start() if match else len(line)
            text = line[pos:end]
            if text:
                fg = pen["fg"]
                if fg is not None and fg < 8 and pen["bold"]:
                    fg += 8
                style = "color:%s;background:%s" % (
                    PALETTE[fg] if fg is not None else DEFAULT_FG,
                    PALETTE[pen["bg"]] if pen["bg"] is not None else DEFAULT_BG)
                out.append('<span style="%s">%s</span>' %
                           (style, html.escape(text)))
            if match:
                apply_sgr(match.group(1), pen)
                pos = match.end()
        rows.append("".join(out))
    # The blank rows under the last prompt are left out of the picture.
    while rows and not re.sub(r"<[^>]*>", "", rows[-1]).strip():
        rows.pop()
    return rows


def main():
    morven, make_board, png = (os.path.abspath(a) for a in sys.argv[1:4])
    work = tempfile.mkdtemp(prefix="morven-shot-")
    try:
        board = os.path.join(work, "bbs")
        subprocess.run([make_board, board], check=True,
                       stdout=subprocess.DEVNULL)
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        os.symlink(morven, os.path.join(bin_dir, "morven"))
        # A prompt, the run, and its exit status, as a sysop would type them.
        script = ("printf '$ morven\\n'; morven; s=$?; "
                  "printf '$ echo $?\\n%s\\n$ ' $s; sleep 600")
        socket = os.path.join(work, "tmux")
        tmux = ["tmux", "-S", socket, "-f", "/dev/null"]
        env = dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin",
                   TERM="xterm-256color", LANG="C.UTF-8")
        env.pop("NO_COLOR", None)
        env.pop("TMUX", None)
        subprocess.run(tmux + ["new-session", "-d", "-x", str(COLUMNS),
                               "-y", str(ROWS), "-c", board, "sh", "-c",
                               script], check=True, env=env)
        try:
            captured = ""
            for _ in range(100):
                time.sleep(0.1)
                captured = subprocess.run(
                    tmux + ["capture-pane", "-e", "-p"], check=True,
                    capture_output=True, text=True).stdout
                if re.search(r"^\$ echo", SGR.sub("", captured), re.M):
                    break
            else:
                sys.exit("screenshot: the run did not finish")
        finally:
            subprocess.run(tmux + ["kill-server"], check=False)

        rows = to_html(captured)
        cell_w, cell_h, pad = 10, 20, 12
        page = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: %s; }
pre { margin: 0; padding: %dpx; font: 16.6px/%dpx "DejaVu Sans Mono",
      monospace; color: %s; }
</style></head><body><pre>%s</pre></body></html>""" % (
            DEFAULT_BG, pad, cell_h, DEFAULT_FG, "\n".join(rows))
        page_path = os.path.join(work, "run.html")
        with open(page_path, "w", encoding="utf-8") as f:
            f.write(page)
        width = COLUMNS * cell_w + 2 * pad
        height = len(rows) * cell_h + 2 * pad
        subprocess.run(
            ["chromium", "--headless", "--disable-gpu", "--no-sandbox",
             "--hide-scrollbars", "--force-device-scale-factor=1",
             "--window-size=%d,%d" % (width, height),
             "--screenshot=" + png, "file://" + page_path],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
