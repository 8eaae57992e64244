"""What the Windows tests that start the installed folder under Wine share: a Wine prefix
of their own holding the installation at C:\\Zalvo, with no Z: drive (through which a
program under Wine reaches every Linux file) and no WINEPATH or Qt variables, and the
window found on an X server.

CTest passes the build folder and wine64 (tests/CMakeLists.txt).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import zalvodriver as zd  # noqa: E402

WINDOWS_FOLDER = "C:\\Zalvo"


setting = zd.setting


class WinePrefix:
    """A fresh Wine prefix in folder/wine with the build installed at C:\\Zalvo."""

    def __init__(self, folder, extra_env=None):
        self.wine = setting("ZALVO_WINE")
        self.wineserver = str(Path(self.wine).with_name("wineserver"))
        self.path = Path(folder) / "wine"
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("WINE", "QT_", "QML"))}
        self.env.update(WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", **(extra_env or {}))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("DISPLAY", None)
        subprocess.run([self.wine, "wineboot", "--init"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=180)
        subprocess.run([self.wineserver, "-w"], env=self.env, check=True, timeout=60)
        (self.path / "dosdevices" / "z:").unlink()
        self.drive_c = self.path / "drive_c"
        self.folder = self.install("Zalvo")
        if os.environ.get("ZALVO_DESKTOP"):
            shutil.copy(os.environ["ZALVO_DESKTOP"], self.drive_c / "desktop.exe")

    def stop(self):
        """Ends every Windows program of the prefix, and Wine's server."""
        subprocess.run([self.wineserver, "-k"], env=self.env, check=False, timeout=60)

    def install(self, name):
        """Another installation of the build, at C:\\name; its folder here."""
        folder = self.drive_c / name
        subprocess.run(["cmake", "--install", setting("ZALVO_BUILD_DIR"), "--prefix",
                        str(folder)], stdout=subprocess.DEVNULL, check=True, timeout=300)
        return folder

    def start(self, display, log_path, name="Zalvo", wrapper=()):
        """zalvo.exe started from its folder C:\\name, as a user's shortcut starts it;
        wrapper is a command that runs the rest of the command line."""
        with open(log_path, "ab") as log:
            return subprocess.Popen([*wrapper, self.wine, f"C:\\{name}\\zalvo.exe"],
                                    cwd=self.drive_c / name, env=dict(self.env, DISPLAY=display),
                                    stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT)

    def desktop(self, display, *arguments):
        """tests/windows/desktop.cpp run in the prefix with arguments; its output."""
        done = subprocess.run([self.wine, "C:\\desktop.exe", *arguments],
                              env=dict(self.env, DISPLAY=display), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"desktop.exe {' '.join(arguments)} ended with {done.returncode}")
        return done.stdout.decode("utf-8", errors="replace").strip()

    def support_log(self, name="Zalvo"):
        path = self.drive_c / name / "data" / "zalvo.log"
        return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


def window_size(screen_width, screen_height):
    """The window's size on a screen: 11/24 of its width and 2/3 of its height."""
    return screen_width * 11 // 24, screen_height * 2 // 3


def scaled(window, points):
    """Points of the 880 x 720 window where the window has another size."""
    factor = min(window.width / zd.WINDOW_SIZE[0], window.height / zd.WINDOW_SIZE[1])
    return [(round(x * factor), round(y * factor)) for x, y in points]


def wait_window(display, process, support_log, size=zd.WINDOW_SIZE, timeout=120):
    """The visible window of that size (give or take a pixel), wherever it is placed."""
    def find():
        if process.poll() is not None:
            raise AssertionError(f"zalvo.exe ended with status {process.returncode}:\n"
                                 + (support_log() or "(no log)"))
        found = zd.xdotool(display, "search", "--onlyvisible", "--name", "^Zalvo$",
                           check=False)
        for wid in found.stdout.split():
            geometry = zd.xdotool(display, "getwindowgeometry", "--shell", wid,
                                  check=False).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            found_size = (int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0)))
            if all(abs(a - b) <= 1 for a, b in zip(found_size, size)):
                return zd.Window(display, wid, int(values["X"]), int(values["Y"]), *found_size)
        return None
    return zd.wait_for(find, timeout, "window of zalvo.exe", interval=0.5)


def read_only(folder):
    """A wrapper (WinePrefix.start) under which folder cannot be written, as a folder under
    Program Files is for a user: mounted read-only in a mount namespace of the command's own.
    Wine's server, which opens the files, is started inside it (start no other Windows
    program of the prefix first)."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" && shift && exec "$@"',
            "sh", str(folder)]
