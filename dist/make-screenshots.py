#!/usr/bin/env python3
"""Makes README's pictures by running the program under Xvfb with a tray host (trayer):

- configuration-window.png: the whole screen on a first run, the configuration window with the
  first-run notice in front of it and the wallpaper that the program installed behind;
- tray-lamps.png: the tray icon while the picture loads (red), past half of it (amber) and done
  (green), side by side, enlarged.

The picture comes from a loopback server that sends it slowly, so that each lamp stays long enough
to be seen. Everything runs in a temporary home with a copy of the binaries, so the build's own
settings file is not touched.

Usage: make-screenshots.py <build-dir> <output-dir>        (`make screenshots`; needs imagemagick)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

LAMPS = {"red": (0xFF, 0x20, 0x20), "amber": (0xFF, 0xB0, 0x00), "green": (0x20, 0xF0, 0x40)}
TRAY = (0, 0, 120, 32)  # where trayer sits: x, y, width, height


def grab(display: str, region=None) -> bytes:
    """The screen (or a region of it) as a binary PPM."""
    args = ["import", "-display", display, "-window", "root"]
    if region:
        x, y, w, h = region
        args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    return subprocess.run(args + ["-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout


def lit_lamp(ppm: bytes):
    """The lamp colour that shows in the picture, if exactly one does."""
    header, fields = 0, 0  # P6, width, height, maxval, then one whitespace byte and the pixels
    while fields < 4:
        while ppm[header:header + 1].isspace():
            header += 1
        while not ppm[header:header + 1].isspace():
            header += 1
        fields += 1
    pixels = ppm[header + 1:]
    seen = set()
    for i in range(0, len(pixels) - 2, 3):
        px = pixels[i:i + 3]
        for name, colour in LAMPS.items():
            if all(abs(px[c] - colour[c]) <= 12 for c in range(3)):
                seen.add(name)
    return seen.pop() if len(seen) == 1 else None


def main() -> None:
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="ondrelle-screenshots.")
    procs = []
    try:
        env = dict(os.environ)
        for var in ("DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY"):
            env.pop(var, None)
        for var, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(tmp, "home", sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[var] = path
        app = os.path.join(tmp, "app")
        os.makedirs(app)
        for name in ("Ondrelle", "Ondrelle.ocx", "libondrelle-platform.so"):
            shutil.copy2(os.path.join(build, "bin", name), app)

        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "1024x640x24"], pass_fds=(write,), env=env)
        procs.append(xvfb)
        os.close(write)
        display = ":" + os.read(read, 16).decode().strip()
        env["DISPLAY"] = display
        env["QT_QPA_PLATFORM"] = "xcb"

        server = subprocess.Popen([os.path.join(build, "tests", "ondrelle-test-httpd"), "--root",
                                   os.path.join(top, "assets"), "--slow", "256:120"],
                                  stdout=subprocess.PIPE, text=True, env=env)
        procs.append(server)
        port = server.stdout.readline().split()[1]
        with open(os.path.join(app, "Ondrelle.ini"), "w") as f:
            f.write(f"[RES1]\nFNAME=Sunset\nURL=http://127.0.0.1:{port}/sample-sunset.png\nUF=5\n"
                    f"[RES2]\nFNAME=Lagoon\nURL={top}/assets/sample-lagoon.png\nUF=5\n")

        procs.append(subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width",
             str(TRAY[2]), "--height", str(TRAY[3]), "--SetDockType", "false",
             "--SetPartialStrut", "false"], env=env))
        procs.append(subprocess.Popen([os.path.join(app, "Ondrelle")], env=env))

        lamps = {}
        deadline = time.monotonic() + 60
        while len(lamps) < 3 and time.monotonic() < deadline:
            tray = grab(display, TRAY)
            lamp = lit_lamp(tray)
            # Green counts only once the load has been seen, not the icon of the start.
            if lamp and lamp not in lamps and (lamp != "green" or "red" in lamps):
                lamps[lamp] = tray
        if len(lamps) < 3:
            sys.exit(f"saw only the lamps {sorted(lamps)} in the tray")
        time.sleep(1)  # the notice and the window settle after the last repaint
        screen = grab(display)

        pngs = []
        for name in ("red", "amber", "green"):
            path = os.path.join(tmp, f"{name}.ppm")
            with open(path, "wb") as f:
                f.write(lamps[name])
            pngs.append(path)
        subprocess.run(["convert", *[p for p in pngs], "-crop", "40x32+0+0", "+repage",
                        "-bordercolor", "white", "-border", "6", "+append", "-filter", "point",
                        "-resize", "300%", "-strip", os.path.join(out, "tray-lamps.png")],
                       check=True)
        subprocess.run(["convert", "ppm:-", "-strip", os.path.join(out, "configuration-window.png")],
                       input=screen, check=True)
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
