"""The Windows installation folder as `cmake --install` makes it, checked as a user's
Windows would meet it: every DLL that a program or plugin in it imports is in the folder
or is Windows' own, and zalvo.exe starts from it under Wine, draws its window whole at the
usual screen sizes, with OpenGL or, on a machine without it, in software, and answers a
second start, with nothing outside the folder to find libraries, plugins or QML modules
in (winecase.WinePrefix).

CTest passes the build folder, wine64 and objdump (tests/CMakeLists.txt). Screenshots go
to the test's folder, kept after a failure or with ZALVO_E2E_KEEP set.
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
sys.path.insert(0, str(Path(__file__).resolve().parent))
import winecase  # noqa: E402
from winecase import setting, zd  # noqa: E402


def imports(objdump, binary):
    headers = subprocess.run([objdump, "-p", str(binary)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, check=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)", headers, re.MULTILINE)


class InstalledFolder(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="zalvo-windows-install-"))
        cls.prefix = winecase.WinePrefix(cls.dir)
        cls.system32 = {path.name.lower()
                        for path in (cls.prefix.drive_c / "windows/system32").iterdir()}
        cls.folder = cls.prefix.folder

    @classmethod
    def tearDownClass(cls):
        cls.prefix.stop()
        if cls._failed or os.environ.get("ZALVO_E2E_KEEP"):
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

    def start_on_screen(self, name, screen="1920x1080x24", extra_args=()):
        """zalvo.exe on an X server of its own; (process, display)."""
        xvfb = zd.Xvfb(self.dir / f"xvfb-{name}.log", screen=screen, extra_args=extra_args)
        display = xvfb.start()
        self.addCleanup(xvfb.stop)
        process = self.prefix.start(display, self.dir / f"wine-{name}.log")
        self.addCleanup(process.wait, 60)
        self.addCleanup(self.prefix.stop)
        return process, display

    def log_lines(self, since=0):
        return self.prefix.support_log().splitlines()[since:]

    @staticmethod
    def problems(lines):
        # A missing plugin, module or library is a warning at least.
        return [line for line in lines if re.search(r" (warning|critical|fatal) ", line)
                and "already runs " not in line]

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

    def check_hand_over(self, name):
        """zalvo.exe from C:\\Zalvo with another program's window in front, then from
        C:\\name: the second start ends, the first comes to the front and runs on."""
        logged = len(self.log_lines())
        first, display = self.start_on_screen(f"hand-over-{name}")
        winecase.wait_window(display, first, self.prefix.support_log)
        other = subprocess.Popen([self.prefix.wine, "notepad"], env=dict(self.prefix.env,
                                 DISPLAY=display), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait, 60)
        self.addCleanup(self.prefix.stop)
        front = lambda: self.prefix.desktop(display, "foreground")  # noqa: E731
        zd.wait_for(lambda: front() not in ("", "Zalvo"), 60, "another window in front")
        second = self.prefix.start(display, self.dir / f"wine-second-{name}.log", name)
        self.assertEqual(second.wait(60), 0)
        zd.wait_for(lambda: front() == "Zalvo", 30, "zalvo.exe in front")
        self.assertIsNone(first.poll())
        lines = self.log_lines(logged)
        self.assertIn("a second start asked for the window", "\n".join(lines))
        self.assertEqual(self.problems(lines), [])
        return self.prefix.support_log(name)

    def test_a_second_start_brings_the_running_window_to_the_front(self):
        second_log = self.check_hand_over("Zalvo")
        self.assertIn("already runs on this installation", second_log)

    def test_a_start_from_another_installation_does_the_same(self):
        self.prefix.install("Otro Zalvo")
        second_log = self.check_hand_over("Otro Zalvo")
        self.assertIn("Zalvo already runs from another installation, so this start ends; "
                      "its window was asked to come to the front", second_log)

    def show_login_page(self, name, width, height, extra_args=()):
        """Starts zalvo.exe on a screen of that size and checks that its login page is
        drawn whole and centred; returns the support log's lines of that start."""
        logged = len(self.log_lines())
        process, display = self.start_on_screen(name, f"{width}x{height}x24", extra_args)
        window = winecase.wait_window(display, process, self.prefix.support_log,
                                      winecase.window_size(width, height))
        self.assertEqual((window.x, window.y), ((width - window.width) // 2,
                                                (height - window.height) // 2))
        # Both ends of the button in the accent colour: laid out to the window's size.
        window.wait_colour(winecase.scaled(window, zd.LOGIN_BUTTON), zd.ACCENT, 60,
                           f"login page on {name}", save_to=self.dir / f"login-{name}.png")
        self.prefix.stop()
        process.wait(60)
        return self.log_lines(logged)

    def test_the_login_page_is_whole_at_both_screen_sizes(self):
        for width, height in ((1366, 768), (1920, 1080)):
            with self.subTest(screen=f"{width}x{height}"):
                lines = self.show_login_page(f"{width}x{height}", width, height)
                self.assertTrue(any("zalvo.platform: OpenGL" in line for line in lines))
                self.assertEqual(self.problems(lines), [])

    def test_draws_in_software_without_opengl(self):
        # Like a machine without a GPU driver: with no GLX on the X server, Wine's
        # opengl32 has no OpenGL to offer.
        lines = self.show_login_page("no-opengl", 1366, 768, ["-extension", "GLX"])
        self.assertTrue(any("the window is drawn in software" in line for line in lines),
                        "\n".join(lines))


if __name__ == "__main__":
    unittest.main(verbosity=2)
