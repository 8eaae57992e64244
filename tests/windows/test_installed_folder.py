"""The Windows installation folder as `cmake --install` makes it, checked as a user's
Windows would meet it: every DLL that a program or plugin in it imports is in the folder
or is Windows' own, and zalvo.exe starts from it under Wine, shows its window and answers
a second start, with nothing outside the folder to find libraries, plugins or QML modules
in (a Wine prefix of its own without the Z: drive, which would reach the build machine's
files, and no WINEPATH or Qt variables).

CTest passes the build folder, wine64 and objdump (tests/CMakeLists.txt).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import zalvodriver as zd  # noqa: E402

WINDOW_SIZE = (880, 720)


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run this test through ctest")
    return value


def imports(objdump, binary):
    headers = subprocess.run([objdump, "-p", str(binary)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, check=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)", headers, re.MULTILINE)


class InstalledFolder(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="zalvo-windows-install-"))
        cls.wine = setting("ZALVO_WINE")
        cls.wineserver = str(Path(cls.wine).with_name("wineserver"))
        cls.prefix = cls.dir / "wine"
        cls.env = {key: value for key, value in os.environ.items()
                   if not key.startswith(("WINE", "QT_", "QML"))}
        cls.env.update(WINEPREFIX=str(cls.prefix), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        cls.env.pop("WAYLAND_DISPLAY", None)
        cls.env.pop("DISPLAY", None)
        subprocess.run([cls.wine, "wineboot", "--init"], env=cls.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=180)
        subprocess.run([cls.wineserver, "-w"], env=cls.env, check=True, timeout=60)
        # Only C: is left: the program cannot reach the build's libraries through Z:.
        (cls.prefix / "dosdevices" / "z:").unlink()
        cls.system32 = {path.name.lower()
                        for path in (cls.prefix / "drive_c/windows/system32").iterdir()}
        cls.folder = cls.prefix / "drive_c" / "Zalvo"
        subprocess.run(["cmake", "--install", setting("ZALVO_BUILD_DIR"), "--prefix",
                        str(cls.folder)], stdout=subprocess.DEVNULL, check=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([cls.wineserver, "-k"], env=cls.env, check=False, timeout=60)
        if cls._failed:
            print(f"kept for inspection: {cls.dir}", file=sys.stderr)
        else:
            shutil.rmtree(cls.dir, ignore_errors=True)

    _failed = False

    def run(self, result=None):
        result = result or self.defaultTestResult()
        problems = len(result.failures) + len(result.errors)
        super().run(result)
        if len(result.failures) + len(result.errors) > problems:
            type(self)._failed = True
        return result

    def test_every_imported_dll_is_in_the_folder_or_windows_own(self):
        shipped = {path.name.lower() for path in self.folder.iterdir()}
        binaries = [path for path in self.folder.rglob("*")
                    if path.suffix.lower() in (".exe", ".dll")]
        self.assertIn("zalvo.exe", shipped)
        # Loaded when the first file is fetched, so no import names it.
        self.assertIn("libcurl.dll", shipped)
        missing = []
        for binary in binaries:
            for dll in imports(setting("ZALVO_OBJDUMP"), binary):
                if dll.lower() not in shipped and dll.lower() not in self.system32:
                    missing.append(f"{binary.relative_to(self.folder)} needs {dll}")
        self.assertEqual(missing, [])

    def test_starts_shows_its_window_and_answers_a_second_start(self):
        xvfb = zd.Xvfb(self.dir / "xvfb.log")
        env = dict(self.env, DISPLAY=xvfb.start())
        self.addCleanup(xvfb.stop)
        self.addCleanup(subprocess.run, [self.wineserver, "-k"], env=self.env, check=False,
                        timeout=60)
        log = self.folder / "data" / "zalvo.log"

        def start():
            return subprocess.Popen([self.wine, "C:\\Zalvo\\zalvo.exe"], cwd=self.folder,
                                    env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        first = start()

        def window():
            if first.poll() is not None:
                raise AssertionError(f"zalvo.exe ended with status {first.returncode}:\n"
                                     + (log.read_text() if log.exists() else "(no log)"))
            found = zd.xdotool(env["DISPLAY"], "search", "--onlyvisible", "--name", "^Zalvo$",
                               check=False)
            for wid in found.stdout.split():
                geometry = zd.xdotool(env["DISPLAY"], "getwindowgeometry", "--shell", wid,
                                      check=False).stdout
                values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                if (int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))) == WINDOW_SIZE:
                    return wid
            return None

        zd.wait_for(window, 120, "window of zalvo.exe", interval=0.5)
        second = start()
        self.assertEqual(second.wait(60), 0)
        self.assertIsNone(first.poll())
        text = log.read_text()
        self.assertIn("a second start asked for the window", text)
        # Nothing went wrong on the way: a missing plugin, module or library is a warning
        # at least.
        self.assertEqual([line for line in text.splitlines()
                          if re.search(r" (warning|critical|fatal) ", line)
                          and "already runs on this installation" not in line], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
