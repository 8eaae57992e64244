"""What the Windows tests that start the installed folder under Wine share: a Wine prefix
of their own holding the installation at C:\\Zalvo, with no Z: drive (through which a
program under Wine reaches every Linux file) and no WINEPATH or Qt variables, and the
window found on an X server.

CTest passes the build folder and wine64 (tests/CMakeLists.txt).
"""

import os
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import zalvodriver as zd  # noqa: E402

WINDOWS_FOLDER = "C:\\Zalvo"


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run this test through ctest")
    return value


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
        self.folder = self.drive_c / "Zalvo"
        subprocess.run(["cmake", "--install", setting("ZALVO_BUILD_DIR"), "--prefix",
                        str(self.folder)], stdout=subprocess.DEVNULL, check=True, timeout=300)

    def stop(self):
        """Ends every Windows program of the prefix, and Wine's server."""
        subprocess.run([self.wineserver, "-k"], env=self.env, check=False, timeout=60)

    def start(self, display, log_path):
        """zalvo.exe started from its folder, as a user's shortcut starts it."""
        with open(log_path, "ab") as log:
            return subprocess.Popen([self.wine, WINDOWS_FOLDER + "\\zalvo.exe"],
                                    cwd=self.folder, env=dict(self.env, DISPLAY=display),
                                    stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT)

    def support_log(self):
        path = self.folder / "data" / "zalvo.log"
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
